// The dashboard's access secret, one per install: 32 random bytes as 64
// lower-case hex digits in <state>/llmproxy/dashboard.token, a file only
// its owner (root, for the installed agent) may read. Every route but
// /health answers only a request that carries it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korva::dashboard {

// <state folder>/llmproxy/dashboard.token.
std::string access_token_path();

struct AccessToken {
  std::string token;
  // Why there is no token; empty when there is one.
  std::string error;
};

// The token held at `path`, made there first when missing (the folder
// made 0700 when missing). The file is created 0600 with O_EXCL, so never
// through a link or into a file someone else made. One that is not a
// regular 0600 file of this user holding a token (say, left empty by a
// crash) is replaced by a new token.
AccessToken load_access_token(const std::string& path);

// The page's session credential for the local user `uid`: 64 hex digits of
// HMAC-SHA256 keyed with the token. A browser sends its cookies to every
// port of the host, so another user's server on 127.0.0.1 may see it; it
// opens the dashboard only on a connection of `uid`. Empty without a token.
std::string session_credential(std::string_view token, uint32_t uid);

// `given` is `token`, compared in time that does not depend on where they
// differ.
bool token_matches(std::string_view given, std::string_view token);

}  // namespace korva::dashboard
