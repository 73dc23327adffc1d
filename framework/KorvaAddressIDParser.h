// Splits module addresses for one process.
//
// An address is a process id and a module id joined by ".": "3.m" is module
// m of process 3, a bare "m" a module of the master (whose id is empty), and
// "3." the process 3 itself. Parts after the second are ignored here; they
// still reach the receiving module in the full address of an event. The
// results describe the last Parse; one thread uses a parser at a time.
#pragma once

#include <string>

#include "base/StringOperation.h"

namespace korva {

class KorvaAddressIDParser : public StringOperation {
 public:
  explicit KorvaAddressIDParser(std::string own_process_id);

  // Fills the results for `address`. Always true.
  bool Parse(const std::string& address);

  // The address belongs to this process.
  bool IsLocal() const { return local_; }
  // The address names a process and no module.
  bool IsProcessOnly() const { return process_only_; }
  // The process part; empty when the address has none.
  const std::string& GetProcessId() const { return process_id_; }
  // The key under which this process's module table holds the module.
  const std::string& GetModuleKey() const { return module_key_; }

 private:
  const std::string own_process_id_;
  bool local_ = false;
  bool process_only_ = false;
  std::string process_id_;
  std::string module_id_;
  std::string module_key_;
};

}  // namespace korva
