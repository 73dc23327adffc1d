// The two exports of a module library. The first GetClassObject of the
// process registers the library's class, once even when several threads
// call at the same time; _GetClassObjectInternal finds nothing before that.
#include <mutex>

#include "korva/handler.h"
#include "korva/module_base.h"

extern "C" __attribute__((visibility("default"))) korva::IKoModule* _GetClassObjectInternal(
    const char* class_id) noexcept {
  return korva::module_base::create_module_object(class_id);
}

extern "C" __attribute__((visibility("default"))) korva::IKoModule* GetClassObject(
    const char* class_id) noexcept {
  static std::once_flag registered;
  std::call_once(registered, korva::handler::register_module);
  return _GetClassObjectInternal(class_id);
}
