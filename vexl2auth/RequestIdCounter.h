// The library's one piece of state: the process-wide request-id counter.
#pragma once

#include <atomic>
#include <cstdint>

namespace RequestIdCounter {

// Takes the next id from `counter` (host order). Ids run 0, 1, 2, ...; at
// the wrap the counter goes back to 0, so 0 is handed out twice in a row
// and 0xFFFFFFFF never.
uint32_t Next(std::atomic<uint32_t>& counter);

// The library's counter, 0 when it is loaded.
std::atomic<uint32_t>& Global();

}  // namespace RequestIdCounter
