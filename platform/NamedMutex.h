// The stand-in for a named mutex ("Global\<name>" or "<name>").
//
// A mutex is an exclusive flock on a lock file in the caller's own run
// folder: "Global\<name>" on <run folder>/locks/<name>.lock (the folder
// 0700), any other name on <run folder>/<name>.lock. For root that is the
// root-only /run/korva, so no other account can make, hold or replace the
// lock of a root role; an account's own names live in its own run folder.
// Lock files are 0600 and opened without following links or blocking
// (O_NOFOLLOW|O_NONBLOCK), and used only when they are regular files owned
// by root or the caller. The kernel drops the lock when its holder ends,
// however it ends, so the next process can take the name. Locks belong to
// an open file, not to a process: a second NamedMutex on the same name
// finds it taken, also in the process that holds it.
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
  // another holder has it (holder_note() then says what the holder wrote),
  // ERROR_INVALID_NAME for an empty name or one that holds "/", "\" or "..",
  // or the code of whatever else failed (the run folder refused, the lock
  // file not a plain file of root's or ours). An object that already holds
  // the mutex keeps it and, like any other opener, finds it taken.
  uint32_t Acquire(const std::string& name);
  // Lets the mutex go; nothing when none is held.
  void Release();
  bool held() const { return fd_ >= 0; }

  // Replaces the held lock file's content with `note` (who holds it), for
  // the next opener to read; false when none is held or the write failed.
  bool WriteHolderNote(const std::string& note);
  // The note of the holder that the last Acquire found, at most 4 KiB.
  const std::string& holder_note() const { return holder_note_; }

 private:
  int fd_ = -1;
  std::string holder_note_;
};
