// The machine identifier: a stable 128-bit value derived from facts about
// the machine and an optional random salt, shown as 32 lower-case hex
// characters.
//
// The facts, concatenated in this order, each empty when unavailable:
//   1 HKLM "SOFTWARE\Microsoft\SQMClient" "MachineId"          (registry)
//   2 the machine GUID                                          (MachineGuid)
//   3 HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion" "ProductId"
//   4 the processor identifier                  (HostSystemInfoCollector)
//   5 the serial number of the system disk      (HostSystemInfoCollector)
//   6 the salt: HKLM "SOFTWARE\Microsoft\Windows\CurrentVersion" "Random"
// The identifier is the first half of their SHA-256. A machine has no salt
// until the first regeneration, which stores a new random one; from then
// on every computation includes it. The registry is read with full access
// rights, so a process that may not change HKEY_LOCAL_MACHINE sees facts 1
// and 3 and the salt as empty.
//
// Nothing is kept in memory: each call computes afresh.
#pragma once

#include <string>

namespace MachineIdUtils {

// 32 lower-case hex characters; empty on failure. With `regenerate` a new
// salt is stored first.
std::string GetMachineId(bool regenerate);
// The same identifier as its 16 raw bytes; empty on failure.
std::string GetMachineIdBuffer(bool regenerate);
// The facts concatenated.
std::string CollectMachineFacts(bool regenerate);
// The salt: the stored one, or with `regenerate` a new random UUID text,
// stored as "Random". Empty when there is none, or when the salt's key
// "...\CurrentVersion\Random" cannot be made (no right to change
// HKEY_LOCAL_MACHINE).
std::string GetRandomSafeStr(bool regenerate);
// Stores `id` (when empty, the identifier computed now without
// regeneration) as the value "MachineId" of "...\CurrentVersion".
bool PersistMachineId(const std::string& id);

}  // namespace MachineIdUtils
