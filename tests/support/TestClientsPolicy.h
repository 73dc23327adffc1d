// The AI-traffic module's proxy keys that tests and benchmarks of the
// staged product add to the shipped policy: their clients, aimed at the
// proxy by hand from this account, are served, and their upstreams on
// 127.0.0.1 and ::1 may be reached by name. A JSON text of members, to go
// into the policy's "proxy" object.
#pragma once

#include <unistd.h>

#include <string>

#include "support/FileFixtures.h"

inline std::string TestClientsProxyKeys() {
  return R"("hand_aimed": {"enabled": true, "uids": [)" + std::to_string(geteuid()) +
         R"(]}, "local_destinations": ["127.0.0.0/8", "::1"])";
}

// The staged framework's policy file at `path` with those keys added to
// the shipped proxy record; false when the file has no such record.
inline bool AllowTestClientsIn(const std::string& path) {
  std::string policy = ReadFileBytes(path);
  const std::string shipped = R"("auto_start": true,)";
  const size_t at = policy.find(shipped);
  if (at == std::string::npos) return false;
  policy.insert(at + shipped.size(), " " + TestClientsProxyKeys() + ",");
  WriteFileBytes(path, policy);
  return true;
}
