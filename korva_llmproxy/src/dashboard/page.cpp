#include "dashboard/page.h"

#include <openssl/evp.h>

namespace korva::dashboard {
namespace {

// The text between the first `<tag>` and the following `</tag>`.
std::string_view element_text(std::string_view page, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const size_t start = page.find(open);
  if (start == std::string_view::npos) return {};
  const size_t begin = start + open.size();
  const size_t end = page.find(close, begin);
  return end == std::string_view::npos ? std::string_view() : page.substr(begin, end - begin);
}

// 'sha256-<base64>' of `text`, as a CSP source.
std::string hash_source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(length)) + "'";
}

}  // namespace

const std::string& page_content_security_policy() {
  static const std::string policy =
      "default-src 'none'; script-src " + hash_source(element_text(page_text(), "script")) +
      "; style-src " + hash_source(element_text(page_text(), "style")) +
      "; img-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
      "frame-ancestors 'none'";
  return policy;
}

}  // namespace korva::dashboard
