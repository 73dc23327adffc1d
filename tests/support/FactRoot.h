// A fixture tree that the machine's facts are read under (RuntimeFolders::
// SystemRoot points at it while the object lives), with the run and state
// folders of the test beside it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

class FactRoot {
 public:
  FactRoot() : folders_(tmp_.path()), root_("KORVA_SYSTEM_ROOT", Made(tmp_.Sub("root"))) {}

  // The fixture tree.
  std::string path() const { return tmp_.Sub("root"); }
  // A folder of the test outside the tree.
  std::string Scratch(const std::string& name) const { return Made(tmp_.Sub(name)); }

  // Writes `content` to the file `relative` of the tree, making its folders.
  void Write(const std::string& relative, const std::string& content) const {
    const std::filesystem::path file = path() + "/" + relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  }

 private:
  static std::string Made(const std::string& folder) {
    std::filesystem::create_directories(folder);
    return folder;
  }

  TempDir tmp_;
  ScopedRuntimeFolders folders_;
  ScopedEnv root_;
};
