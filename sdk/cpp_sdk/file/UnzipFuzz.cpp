// Fuzz target of archive extraction into a folder three levels inside a
// sandbox of its own: nothing may appear anywhere but below that folder, and
// nothing there may be a link. An input that starts with "PK" is the archive
// itself; any other is a list of entry names, one a line (each entry holding
// its own name), which the target zips first, so that every kind of name
// reaches the extraction.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "file/FileCompressUtils.h"

namespace {

namespace fs = std::filesystem;

void Check(bool condition) {
  if (!condition) std::abort();
}

// A fresh folder for one input, removed with it.
struct Sandbox {
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "korva-unzip-fuzz-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr);
    root = pattern;
  }
  ~Sandbox() { fs::remove_all(root); }
  fs::path root;
};

// An archive of one entry per line of `names`, each holding its name.
void WriteArchive(const fs::path& path, const std::string& names) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  Check(zip != nullptr);
  size_t start = 0;
  for (int entries = 0; start <= names.size() && entries < 16; ++entries) {
    size_t end = names.find('\n', start);
    if (end == std::string::npos) end = names.size();
    const std::string name = names.substr(start, end - start);
    start = end + 1;
    if (zipOpenNewFileInZip64(zip, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) != ZIP_OK) {
      continue;
    }
    zipWriteInFileInZip(zip, name.data(), static_cast<unsigned>(name.size()));
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
}

// The names in `folder` are exactly `expected`.
void CheckEntries(const fs::path& folder, const std::set<std::string>& expected) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  Check(names == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // root/a/b/{archive.zip, out/}: an escape by any number of ".." up to the
  // sandbox shows as a name the levels above the folder do not expect.
  const Sandbox sandbox;
  const fs::path level = sandbox.root / "a" / "b";
  const fs::path archive = level / "archive.zip";
  const fs::path out = level / "out";
  fs::create_directories(out);
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.rfind("PK", 0) == 0) {
    std::ofstream(archive, std::ios::binary) << input;
  } else {
    WriteArchive(archive, input);
  }

  std::string error;
  FileCompressUtils().Unzip(archive.string(), out.string(), error);

  CheckEntries(sandbox.root, {"a"});
  CheckEntries(sandbox.root / "a", {"b"});
  CheckEntries(level, {"archive.zip", "out"});
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out)) {
    Check(!entry.is_symlink() && (entry.is_regular_file() || entry.is_directory()));
  }
  return 0;
}
