// The stand-in for GetDriveType and the storage property query
// (IOCTL_STORAGE_QUERY_PROPERTY): what kind of device holds a path.
//
// The device is the block device of the path's file system, found through
// <root>/sys/dev/block/<major>:<minor> (<root>: RuntimeFolders::SystemRoot());
// for a partition its disk is asked. A file system on no block device
// (tmpfs, overlay, a network file system) has none.
#pragma once

#include <optional>
#include <string>

class StorageDevice {
 public:
  struct Facts {
    bool removable = false;  // the disk's media can be removed
    bool usb = false;        // the disk is attached through USB
  };

  // nullopt, with the last error set, when the path cannot be examined or
  // lies on no block device.
  static std::optional<Facts> OfPath(const std::string& path);
};
