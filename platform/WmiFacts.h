// The stand-in for the WMI classes the SDK reads about the machine:
// Win32_Processor, Win32_OperatingSystem, Win32_DiskDrive and
// Win32_QuickFixEngineering.
//
// Facts come from CPUID and from files under a root (the real root, or a
// fixture tree in tests; see RuntimeFolders::SystemRoot):
//   /proc/self/mountinfo    the device of the root file system
//   /sys/block/<disk>/...   disks, their partitions and serial numbers
//   /etc/os-release         the system's name
//   /etc/korva/wmi/Win32_QuickFixEngineering.json
//                           installed updates, which Linux does not record:
//                           absent on a real machine, written by fixtures
// Disks are the entries of /sys/block that have a device behind them (no
// loop, ram, zram or device-mapper entries), numbered from 0 in order of
// name length, then name (sda, sdb, ..., sdaa; nvme0n1, nvme1n1, ...).
#pragma once

#include <optional>
#include <string>
#include <vector>

class WmiFacts {
 public:
  struct DiskDrive {
    std::string device_id;                     // "\\.\PHYSICALDRIVE<N>"
    std::optional<std::string> serial_number;  // nullopt: cannot be read
  };
  // A property value as WMI hands it over: null, a text or another type.
  struct Variant {
    enum class Type { kNull, kText, kOther };
    Type type = Type::kNull;
    std::string text;  // for kText
  };
  struct QuickFix {
    std::optional<Variant> hot_fix_id;  // nullopt: cannot be read
  };

  WmiFacts();
  explicit WmiFacts(std::string root);

  // Opens the facts: true when the root can be read, else false with the
  // last error set.
  bool Connect() const;

  // Win32_Processor.ProcessorId: CPUID leaf 1 EDX and then EAX as 16
  // upper-case hexadecimal digits (feature flags, then the signature of
  // family, model and stepping), the same on every processor of a machine.
  // nullopt where the processor has no CPUID.
  static std::optional<std::string> ProcessorId();

  // Win32_OperatingSystem.Name: "<name>|/|\Device\Harddisk<N>\Partition<P>",
  // where disk N holds the root file system on partition P (0 for a whole
  // disk). The device part is left out when the root file system lies on no
  // listed disk (a container's overlay, a device-mapper volume). nullopt,
  // with the last error set, when the mount table cannot be read.
  std::optional<std::string> OperatingSystemName() const;

  // Win32_DiskDrive, in disk order. nullopt, with the last error set, when
  // /sys/block cannot be listed.
  std::optional<std::vector<DiskDrive>> DiskDrives() const;

  // Win32_QuickFixEngineering, in file order: each object of the JSON array
  // in the file above, its member "HotFixID" (matched without regard to
  // letter case) the property. No objects without the file; nullopt, with
  // the last error set, when it cannot be read or is no array of objects.
  std::optional<std::vector<QuickFix>> QuickFixEngineering() const;

 private:
  // Disk names in disk order; nullopt when /sys/block cannot be listed.
  std::optional<std::vector<std::string>> DiskNames() const;
  // "\Device\Harddisk<N>\Partition<P>" of the root file system, or empty.
  std::string RootDevicePath(const std::string& dev, const std::string& source) const;
  std::string SystemName() const;

  std::string root_;
};
