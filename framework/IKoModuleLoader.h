// Turns a module record into a live module object. The module manager owns
// its loader and destroys it only after it has released every module
// object, so no module outlives the library that holds its code.
#pragma once

#include <string>

#include "framework/FrameworkPolicy.h"
#include "korva/sdk/IKoModule.h"
#include "korva/sdk/KoObjectPtr.h"

namespace korva {

class IKoModuleLoader {
 public:
  // The module of `module` from the library `location` below `base_path`
  // (a folder without trailing separator), holding one reference; empty when
  // it could not be loaded.
  virtual KoObjectPtr<IKoModule> LoadModule(const std::string& base_path,
                                            const ModuleInfo& module) = 0;
  virtual ~IKoModuleLoader() = default;
};

}  // namespace korva
