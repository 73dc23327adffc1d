#include "module_defs/module_file_lookup.h"

#include <sys/stat.h>

#include "platform/RuntimeFolders.h"

namespace korva {
namespace {

bool is_file(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

std::string lookup_module_file(const std::string& product_path, const std::string& name) {
  if (!product_path.empty() && is_file(join(product_path, name))) return join(product_path, name);
  const std::string program_root = RuntimeFolders::ProgramRoot();
  if (!program_root.empty() && is_file(join(program_root, name))) {
    return join(program_root, name);
  }
  const bool relative_with_folder = name.find('/') != std::string::npos && name.front() != '/';
  return relative_with_folder ? std::string() : name;
}

}  // namespace korva
