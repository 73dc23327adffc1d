// Keeps a program from running twice under one name for its account (for
// root: on the whole machine, in the root-only run folder).
//
// The first instance takes the mutex "Global\<name>" (platform/NamedMutex.h)
// and holds it for as long as the guard lives;
// every later instance finds it taken and is told it is already running.
// When the holder ends, however it ends, the next instance can take it.
#pragma once

#include <string>

#include "platform/NamedMutex.h"

namespace korva::sdk {

class ProcessSingletonUtils {
 public:
  // `name` without the "Global\" prefix, which the guard adds. The second
  // and third texts (a pid-file folder and a file mode on other platforms)
  // are not used here.
  ProcessSingletonUtils(const std::string& name, const std::string& unused,
                        std::string file_mode);
  ~ProcessSingletonUtils();
  ProcessSingletonUtils(const ProcessSingletonUtils&) = delete;
  ProcessSingletonUtils& operator=(const ProcessSingletonUtils&) = delete;

  // False when this guard now holds the mutex. True when another holder has
  // it, and also when it cannot be taken at all (a name with "/", "\" or
  // "..", a run folder that is not safely ours): the caller then stops
  // rather than run a second copy. The last error tells which:
  // ERROR_ALREADY_EXISTS for another holder, else why it could not be taken.
  bool IsAlreadyRunning();
  // Lets the mutex go when it is held; always true.
  bool ReleaseSingleton();
  // Who holds the mutex (e.g. a pid and a folder), written once it is held
  // for the later instances; false when none is held or the write failed.
  bool WriteHolderNote(const std::string& note) { return mutex_.WriteHolderNote(note); }
  // What the holder wrote, when IsAlreadyRunning found the mutex taken.
  const std::string& holder_note() const { return mutex_.holder_note(); }

 private:
  const std::string singleton_name_;
  NamedMutex mutex_;
};

}  // namespace korva::sdk
