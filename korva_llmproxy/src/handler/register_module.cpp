// The module library's registration: its one class id with the factory of
// the proxy module. Runs on the library's first GetClassObject.
#include "handler/proxy_module.h"
#include "korva/handler.h"
#include "korva/module_base.h"

namespace korva::handler {

void register_module() { module_base::register_class(kClassId, create_module); }

}  // namespace korva::handler
