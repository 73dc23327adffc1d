// The core library's only export.
#include "ModuleFactory.h"

extern "C" __attribute__((visibility("default"))) korva::IKoModule* GetClassObject(
    const char* class_id) {
  return korva::ModuleFactory::Create(class_id);
}
