// Joining a list of texts.
#pragma once

#include <string>
#include <vector>

// The items one after another with `separator` between consecutive items
// (none before the first or after the last); empty for an empty list.
std::string Join(const std::vector<std::string>& items, const std::string& separator);
