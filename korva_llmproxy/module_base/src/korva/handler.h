// Supplied by the module library that links module_base: its first
// GetClassObject calls register_module once, which registers the library's
// class id and module factory with module_base::register_class.
#pragma once

namespace korva::handler {

void register_module();

}  // namespace korva::handler
