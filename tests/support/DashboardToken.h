// The dashboard's access token as an administrator reads it: the line in
// <state folder>/llmproxy/dashboard.token (`sudo cat` of that file).
#pragma once

#include <string>

#include "platform/RuntimeFolders.h"
#include "support/FileFixtures.h"

inline std::string DashboardTokenPath(const std::string& stateDir = RuntimeFolders::StateDir()) {
  return stateDir + "/llmproxy/dashboard.token";
}

inline std::string DashboardToken(const std::string& stateDir = RuntimeFolders::StateDir()) {
  std::string token = ReadFileBytes(DashboardTokenPath(stateDir));
  if (!token.empty() && token.back() == '\n') token.pop_back();
  return token;
}

// The header line that carries it.
inline std::string DashboardAuthorization(const std::string& stateDir = RuntimeFolders::StateDir()) {
  return "Authorization: Bearer " + DashboardToken(stateDir);
}
