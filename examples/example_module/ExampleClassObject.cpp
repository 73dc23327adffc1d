// The library's one export. The class ids are those the example product's
// policy names in its module records' `uuid`.
#include <cstring>

#include "ExamplePinger.h"
#include "ExampleResponder.h"
#include "korva/sdk/KoObject.h"

namespace {

constexpr char kResponderClassId[] = "5d7c1e0a-3f4b-4c2a-9e61-0b8f2a7d4c01";
constexpr char kPingerClassId[] = "5d7c1e0a-3f4b-4c2a-9e61-0b8f2a7d4c02";

}  // namespace

extern "C" __attribute__((visibility("default"))) korva::IKoModule* GetClassObject(
    const char* class_id) {
  if (class_id == nullptr) return nullptr;
  // Memory exhaustion is the one exception a module may meet here; the host
  // catches it.
  if (std::strcmp(class_id, kResponderClassId) == 0) {
    return new korva::KoObject<korva::example::ExampleResponder>();
  }
  if (std::strcmp(class_id, kPingerClassId) == 0) {
    return new korva::KoObject<korva::example::ExamplePinger>();
  }
  return nullptr;
}
