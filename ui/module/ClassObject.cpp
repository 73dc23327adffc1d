// The UI library's only export.
#include <cstring>
#include <new>

#include "korva/sdk/KoObject.h"
#include "module/KorvaUIModule.h"

extern "C" __attribute__((visibility("default"))) korva::IKoModule* GetClassObject(
    const char* class_id) {
  using korva::korva_ui::KorvaUIModule;
  if (class_id == nullptr || std::strcmp(class_id, KorvaUIModule::kClassId) != 0) return nullptr;
  return new (std::nothrow) korva::KoObject<KorvaUIModule>();
}
