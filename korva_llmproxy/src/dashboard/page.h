// The dashboard page: one self-contained HTML document (style, icons and
// script inline), embedded at build time from page/index.html.
#pragma once

#include <string>
#include <string_view>

namespace korva::dashboard {

std::string_view page_text();
// The page's Content-Security-Policy: its one inline script and its one
// inline style by hash, API calls to its own origin only, data: images
// (Bootstrap's check-box glyphs), nothing else.
const std::string& page_content_security_policy();

}  // namespace korva::dashboard
