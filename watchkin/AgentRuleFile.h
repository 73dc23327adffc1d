// The file the agent rules come from, read again whenever it changes, so
// that programs added to it are recognised from their next start on.
//
// With no path given the file is "watchkin/agents.conf" in the state
// folder; it may be missing (no rules until it is written). A file named by
// the caller must be readable when the instance is made.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "watchkin/AgentRules.h"

class AgentRuleFile {
 public:
  // Null when `path` names a file that cannot be read.
  static std::unique_ptr<AgentRuleFile> Open(const std::string& path);
  static std::string DefaultPath();

  // The rules as the file holds them now; the last rules read while it
  // cannot be read.
  const AgentRules& Current();

 private:
  explicit AgentRuleFile(std::string path) : path_(std::move(path)) {}
  // False when the file could not be read.
  bool Read();

  std::string path_;
  struct stat stamp_ {};
  AgentRules rules_;
};
