// The bound on the saved-flows files of the flows folder: after each save
// the oldest go until the folder holds at most `max_files` of them, of at
// most `max_bytes` together.
//
// Only regular files that begin as a saved-flows file does are counted and
// removed, so whatever else the folder holds stays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korva::dashboard {

struct BoundResult {
  // The file names removed, oldest first.
  std::vector<std::string> removed;
  // The newest file itself had to go: it alone is over a bound.
  bool newest_removed = false;
};

// Removes saved-flows files of `folder`, oldest (by modification time)
// first, until both bounds hold; `newest` (the file just saved) stays,
// unless it alone is over them: then it goes and the others stay.
BoundResult bound_saved_flows(const std::string& folder, const std::string& newest,
                              uint64_t max_files, uint64_t max_bytes);

}  // namespace korva::dashboard
