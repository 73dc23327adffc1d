// Fuzz target of the service table's records: the input overrides fields of
// a valid record in the file of the service "victim" (a later "key=value"
// line wins), beside an installed service "other" with its unit. Every table
// call on what is then installed may change the services and unit folders
// only: the other service's record and unit stay as they were, and nothing
// appears or goes outside those folders.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/LastError.h"
#include "platform/ServiceTable.h"
#include "platform/SystemdUnit.h"

namespace {

namespace fs = std::filesystem;

constexpr char kRecord[] =
    "name=victim\nbinary_path=/bin/true\nservice_type=16\nstart_type=2\nerror_control=1\n"
    "state=1\ncontrols_accepted=0\nwin32_exit_code=0\nservice_exit_code=0\ncheck_point=0\n"
    "wait_hint=0\npid=0\npid_start=0\ndelete_pending=0\nunit=\n";

void Check(bool condition) {
  if (!condition) std::abort();
}

// A fresh folder for one input, removed with it.
struct Sandbox {
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "korva-services-fuzz-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr);
    root = pattern;
  }
  ~Sandbox() { fs::remove_all(root); }
  fs::path root;
};

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Every path below `root`, relative to it.
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> paths;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    paths.insert(fs::relative(entry.path(), root).string());
  }
  return paths;
}

bool InTheTablesFolders(const std::string& path) {
  return path.rfind("state/services/", 0) == 0 || path.rfind("units/", 0) == 0 ||
         path.rfind("run/", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Sandbox sandbox;
  const fs::path& root = sandbox.root;
  for (const char* folder : {"state", "run", "systemd", "units"}) {
    fs::create_directories(root / folder);
  }
  Write(root / "keep", "keep");
  Write(root / "state" / "keep", "keep");
  const ServiceTable::Places places{(root / "state").string(), (root / "run").string(),
                                    (root / "systemd").string(), (root / "units").string()};
  std::unique_ptr<ServiceTable> table = ServiceTable::Open(places);
  Check(table != nullptr);
  Check(table->Create("other", "/bin/true") == ERROR_SUCCESS);
  const fs::path other = root / "state" / "services" / "other.service";
  const fs::path other_unit = root / "units" / SystemdUnit::FileName("other");
  const std::string other_record = Read(other);
  const std::string other_unit_text = Read(other_unit);
  Write(root / "state" / "services" / "victim.service",
        kRecord + std::string(reinterpret_cast<const char*>(data), size));
  const std::set<std::string> before = Tree(root);

  std::vector<ServiceConfig> services;
  table->Enumerate(services);
  std::vector<std::string> names{"victim"};
  for (const ServiceConfig& service : services) {
    if (service.name != "other") names.push_back(service.name);
  }
  for (const std::string& name : names) {
    ServiceStatusProcess status;
    table->Find(name);
    table->Query(name, status);
    table->Delete(name);
  }

  Check(Read(other) == other_record);
  Check(Read(other_unit) == other_unit_text);
  Check(Read(root / "keep") == "keep" && Read(root / "state" / "keep") == "keep");
  const std::set<std::string> after = Tree(root);
  for (const std::string& path : before) Check(after.count(path) != 0 || InTheTablesFolders(path));
  for (const std::string& path : after) Check(before.count(path) != 0 || InTheTablesFolders(path));
  return 0;
}
