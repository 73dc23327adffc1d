// The pure rules of a diagnosis round: which reported items it holds and in
// what order, how items are told apart, and how long the round may take.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "korva_fault_manager.pb.h"

namespace korva::fault_manager_module {

// Items last reported per module, keyed by the reporting module's id
// (ordered byte by byte).
using ReportedLists = std::map<std::string, std::vector<FaultManagerPB::DiagnosisItem>>;

// "<type>|<module_id>|<item>"; "||" for an absent key. Equal texts mean the
// same item.
std::string ItemKeyText(const FaultManagerPB::DiagnosisItemKey& key);

// The round's items: per diagnosis type (device configuration, network
// connection, platform service, in this order), per reporting module in
// ascending id order, that module's items of the type in reported order.
// Items of any other type are left out; nothing is de-duplicated.
std::vector<FaultManagerPB::DiagnosisItem> GenerateDiagnosisList(const ReportedLists& reported);

// The largest per-module sum of the items' diagnosis times, grouped by the
// module id of each item's key; 0 for no items. Sums saturate.
uint32_t RequestedDiagnosisTime(const std::vector<FaultManagerPB::DiagnosisItem>& items);

// `requested` plus 5000 ms, at most 30000 ms; sums saturate instead of
// wrapping.
// `capped_from` is the sum when the cap applied, else 0.
uint32_t CorrectTimeoutMs(uint32_t requested, uint32_t& capped_from);

}  // namespace korva::fault_manager_module
