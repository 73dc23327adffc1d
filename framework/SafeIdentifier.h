// Ids that the host turns into file names, command-line words or address
// parts: process ids (the ui process's from its command line, a slave's from
// its product's `processes` list) and product ids (which name the product's
// folder and are passed to a slave on its command line).
//
// Such an id is usable only when it is not empty and holds none of ".",
// "/", "\" or NUL, nor a blank, tab or double quote: a full stop would split
// an address or make "." and ".." folder names, slashes would reach other
// folders, and the last three would change how a command line splits.
#pragma once

#include <string_view>

namespace korva {

bool IsSafeIdentifier(std::string_view id);

}  // namespace korva
