// The installed packages of dpkg, read from <root>/var/lib/dpkg/status
// (the real root, or a fixture tree in tests; see RuntimeFolders::
// SystemRoot). The installed applications of Windows' Uninstall keys are
// answered from it (SystemRegistryValues).
//
// Only packages whose Status ends in "installed" count: half-installed,
// unpacked or removed ones are left out. The parsed list is kept while the
// status file stays the same (inode, size, modification time), so that
// reading many keys in a row parses it once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct DpkgPackage {
  // The key name: the package, with ":<architecture>" for a second package
  // of the same name.
  std::string key;
  std::string name;
  std::string version;
  std::string maintainer;
  // Installed-Size, in KiB; 0 when not given.
  uint32_t installed_size_kib = 0;
  // "YYYYMMDD" (local time) of the package's file list in
  // <root>/var/lib/dpkg/info; empty when there is none.
  std::string install_date;
};

struct DpkgPackages {
  // In file order.
  std::vector<DpkgPackage> list;
  // Index into `list` by key (keys are lower-case ASCII).
  std::unordered_map<std::string, size_t> by_key;

  const DpkgPackage* Find(const std::string& key) const;
};

class DpkgStatus {
 public:
  // The installed packages; none when the status file is missing or cannot
  // be read.
  static std::shared_ptr<const DpkgPackages> Installed(const std::string& root);
  // Parses status text; install dates are looked up under `root`.
  static DpkgPackages Parse(const std::string& text, const std::string& root);
};
