// The stand-in for the DOS device names of Windows (GetLogicalDriveStrings
// and QueryDosDevice): the drive letters of the machine and the kernel
// device each one stands for ("C:" -> "\Device\HarddiskVolume3").
//
// Linux has no drive letters, so the machine's table is empty. A table of
// another machine's drives can be given to the path conversions that use
// one, for example to read paths that such a machine reported.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct DosDevices {
  struct Drive {
    std::string letter;                 // "C:"
    std::optional<std::string> device;  // nullopt: the device query fails
  };

  // The machine's own drives: none.
  static DosDevices System() { return DosDevices{}; }

  std::vector<Drive> drives;  // in the order Windows lists them
};
