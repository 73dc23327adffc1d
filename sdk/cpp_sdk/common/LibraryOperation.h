// Loading a shared library, looking up its exports and releasing it.
//
// Always verify a library with PESignVerifier before opening it. Failures
// are logged with a Windows error code, which also becomes the calling
// thread's last error: ERROR_MOD_NOT_FOUND when the loader cannot load the
// library (missing file, missing dependency, bad image), ERROR_PROC_NOT_FOUND
// for a missing export, ERROR_INVALID_HANDLE for a null handle.
#pragma once

#include <string>

#include "platform/ModuleHandle.h"

class LibraryOperation {
 public:
  // Loads the library with the loader's usual search rules (a path without
  // "/" is searched for) and binds all its symbols now, as the Windows
  // loader does. The caller owns the handle and releases it with
  // CloseLibrary. Null on failure.
  static HMODULE OpenLibrary(const std::string& path);
  // The address of the export `name`, or null.
  static void* GetFuncAddress(HMODULE module, const std::string& name);
  // True when the library was released. Logs nothing.
  static bool CloseLibrary(HMODULE module);
};
