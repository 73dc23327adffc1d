// Where the module finds the outside files its policy names by file name
// (the agent-monitor library, its rules file, the layer-2 authorisation
// library):
//   1. in `product_path`, when it is set and the file exists there;
//   2. else beside the running executable, when the file exists there;
//   3. else the name as written, for the system loader's own search path.
// A relative name with a folder part that neither folder holds gives an
// empty text: handed on as written it would be looked up in the current
// folder.
#pragma once

#include <string>

namespace korva {

std::string lookup_module_file(const std::string& product_path, const std::string& name);

}  // namespace korva
