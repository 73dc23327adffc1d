// Sets an environment variable for the lifetime of the object and restores
// the earlier value (or its absence) afterwards.
#pragma once

#include <optional>
#include <string>

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Points the state and run folders at folders of their own
// inside `root`, as every test that touches them must.
class ScopedRuntimeFolders {
 public:
  explicit ScopedRuntimeFolders(const std::string& root);

 private:
  ScopedEnv state_;
  ScopedEnv run_;
};
