// The version facts Windows gives through its NT version, answered from the
// Linux machine under a root (the real root, or a fixture tree in tests; see
// RuntimeFolders::SystemRoot):
//
//   vendor          ID of os-release ("debian")
//   name            NAME of os-release ("Debian GNU/Linux"), else "Linux"
//   version         VERSION_ID of os-release ("12", "22.04"), else empty
//   major, minor    the first two numbers of VERSION_ID (12.0, 22.4)
//   kernel_release  /proc/sys/kernel/osrelease ("6.1.0-18-amd64")
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct OsVersion {
  std::string vendor;
  std::string name;
  std::string version;
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string kernel_release;

  // nullopt when os-release cannot be read under `root`.
  static std::optional<OsVersion> Read(const std::string& root);
};
