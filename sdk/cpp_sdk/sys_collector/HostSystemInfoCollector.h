// Facts about the host: the system's version and the hardware facts that
// identify the machine.
//
// Callers make a collector on their own stack for one piece of work; there
// is no shared instance. Hardware facts come from the WMI stand-in
// (platform/WmiFacts.h), read afresh on every call.
#pragma once

#include <memory>
#include <string>

#include "base/StringOperation.h"
#include "common/ProcessUtils.h"
#include "common/RegUtils.h"
#include "common/RegistryUtils.h"
#include "file/FileUtils.h"

class HostSystemInfoCollector {
 public:
  // Only makes the member objects: no system call, nothing opened, nothing
  // logged.
  HostSystemInfoCollector();
  ~HostSystemInfoCollector();
  HostSystemInfoCollector(const HostSystemInfoCollector&) = delete;
  HostSystemInfoCollector& operator=(const HostSystemInfoCollector&) = delete;

  // True only on Windows 7; never on this platform.
  bool IsWindows7();

  // The identifier of the first processor: 16 upper-case hexadecimal digits
  // (see WmiFacts::ProcessorId); empty when it cannot be read.
  std::string GetProcessorId();
  // The text behind the first "Harddisk" of the system's name: the disk
  // number of the system disk, "\Partition" and the partition number
  // ("0\Partition2"); empty when the root file system is on no listed disk.
  std::string GetSystemDiskDeviceID();
  // The serial number of the first disk whose number (the text behind
  // "PHYSICALDRIVE" in its device id) equals `disk_number`, or of the first
  // disk at all when `disk_number` is empty, skipping disks whose serial
  // cannot be read. Returned as read, blanks included; empty when no disk
  // qualifies.
  std::string GetDiskSerialNumber(const std::string& disk_number);

 private:
  struct SharedProcessUtils {
    std::shared_ptr<ProcessUtils> process_utils;
    StringOperation string_operation;
  };

  std::unique_ptr<korva::sdk::RegistryUtils> owned_registry_utils_;
  korva::sdk::RegistryUtils registry_utils_;
  RegUtils machine_reg_utils_;
  std::unique_ptr<FileUtils> file_utils_;
  std::unique_ptr<SharedProcessUtils> shared_process_utils_;
  StringOperation string_operation_;
  ProcessUtils process_utils_;
};
