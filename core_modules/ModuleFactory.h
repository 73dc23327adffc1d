// The module classes of the core library by class id.
//
// Every class id of the library is listed, in lookup order; an id whose
// module class this build does not have yet gives null like an unknown id.
#pragma once

#include "korva/sdk/IKoModule.h"

namespace korva {

class ModuleFactory {
 public:
  // A new module object with a reference count of 0, or null for a null,
  // unknown or unbuilt class id (compared exactly: 36 characters, upper-case
  // hexadecimal) and when memory is exhausted. Exceptions of a module's
  // constructor pass to the caller.
  static IKoModule* Create(const char* class_id);
};

}  // namespace korva
