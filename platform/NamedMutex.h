// The stand-in for a machine-wide named mutex ("Global\<name>").
//
// A "Global\<name>" mutex is an exclusive flock on <global run
// folder>/<name>.lock, one for every account of the machine; any other name
// locks <run folder>/<name>.lock, the caller's account's own. The kernel
// drops the lock when its holder ends, however it ends, so the next process
// can take the name. Locks belong to an open file, not to a process: a
// second NamedMutex on the same name finds it taken, also in the process
// that holds it.
#pragma once

#include <cstdint>
#include <string>

class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex() { Release(); }
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Takes the mutex `name`, which may start with "Global\". Returns
  // ERROR_SUCCESS when this object now holds it, ERROR_ALREADY_EXISTS when
  // another holder has it, ERROR_INVALID_NAME for an empty name or one that
  // holds "/", "\" or "..", or the code of whatever else failed (the run
  // folder refused, the lock file not a plain file of ours). An object that
  // already holds the mutex keeps it and, like any other opener, finds it
  // taken.
  uint32_t Acquire(const std::string& name);
  // Lets the mutex go; nothing when none is held.
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
