#include "platform/SystemRegistryValues.h"

#include <iconv.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <utility>

#include "platform/DpkgStatus.h"
#include "platform/NativeSystemInfo.h"
#include "platform/OsRelease.h"
#include "platform/RegistryKeyNode.h"
#include "platform/RegistryTypes.h"
#include "platform/RuntimeFolders.h"

namespace {

using Values = std::vector<std::pair<std::u16string, std::string>>;  // name, UTF-8 text

// What /proc/cpuinfo says: the first value of each field and the number of
// processors listed.
struct CpuInfo {
  std::map<std::string, std::string> fields;
  size_t processors = 0;

  const std::string* Find(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? nullptr : &it->second;
  }
};

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

CpuInfo ReadCpuInfo(const std::string& root) {
  CpuInfo info;
  std::ifstream in(root + "/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = Trimmed(line.substr(0, colon));
    if (name == "processor") ++info.processors;
    info.fields.emplace(name, Trimmed(line.substr(colon + 1)));
  }
  return info;
}

// "Intel64 Family 6 Model 158 Stepping 10, GenuineIntel"; empty where the
// facts give no such form.
std::string ProcessorIdentifier(const CpuInfo& cpu, uint16_t architecture) {
  const std::string* vendor = cpu.Find("vendor_id");
  const std::string* family = cpu.Find("cpu family");
  const std::string* model = cpu.Find("model");
  const std::string* stepping = cpu.Find("stepping");
  if (!vendor || !family || !model || !stepping) return std::string();
  std::string word;
  if (architecture == PROCESSOR_ARCHITECTURE_AMD64) {
    word = *vendor == "GenuineIntel" ? "Intel64" : "AMD64";
  } else if (architecture == PROCESSOR_ARCHITECTURE_INTEL) {
    word = "x86";
  } else {
    return std::string();
  }
  return word + " Family " + *family + " Model " + *model + " Stepping " + *stepping + ", " +
         *vendor;
}

Values CurrentVersionValues(const std::string& root) {
  std::optional<OsRelease> release = OsRelease::Read(root);
  if (!release) return {};
  Values values{{u"ProductName", release->PrettyName()}};
  if (std::optional<std::string> version = release->Get("VERSION_ID")) {
    values.emplace_back(u"DisplayVersion", *version);
  }
  return values;
}

Values EnvironmentValues(const std::string& root) {
  SYSTEM_INFO system;
  NativeSystemInfo::Get(&system);
  const CpuInfo cpu = ReadCpuInfo(root);
  Values values;
  const std::string architecture =
      NativeSystemInfo::ArchitectureName(system.wProcessorArchitecture);
  if (!architecture.empty()) values.emplace_back(u"PROCESSOR_ARCHITECTURE", architecture);
  const std::string identifier = ProcessorIdentifier(cpu, system.wProcessorArchitecture);
  if (!identifier.empty()) values.emplace_back(u"PROCESSOR_IDENTIFIER", identifier);
  if (cpu.processors > 0) {
    values.emplace_back(u"NUMBER_OF_PROCESSORS", std::to_string(cpu.processors));
  }
  return values;
}

Values ComputerNameValues(const std::string& root) {
  std::ifstream in(root + "/proc/sys/kernel/hostname");
  std::string name;
  if (!in || !std::getline(in, name) || Trimmed(name).empty()) return {};
  return {{u"ComputerName", Trimmed(name)}};
}

Values CentralProcessorValues(const std::string& root) {
  const CpuInfo cpu = ReadCpuInfo(root);
  const std::string* name = cpu.Find("model name");
  if (name == nullptr) return {};
  return {{u"ProcessorNameString", *name}};
}

struct SystemKey {
  std::vector<std::u16string> path;
  Values (*values)(const std::string& root);
};

const std::vector<SystemKey>& SystemKeys() {
  static const std::vector<SystemKey> keys{
      {{u"SOFTWARE", u"Microsoft", u"Windows NT", u"CurrentVersion"}, CurrentVersionValues},
      {{u"SYSTEM", u"CurrentControlSet", u"Control", u"Session Manager", u"Environment"},
       EnvironmentValues},
      {{u"SYSTEM", u"CurrentControlSet", u"Control", u"ComputerName", u"ActiveComputerName"},
       ComputerNameValues},
      {{u"HARDWARE", u"DESCRIPTION", u"System", u"CentralProcessor", u"0"}, CentralProcessorValues},
  };
  return keys;
}

// Whether `prefix` names `path` or a key above it.
bool StartsWith(const std::vector<std::u16string>& path,
                const std::vector<std::u16string>& prefix) {
  if (prefix.size() > path.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (!RegistryNamesEqual(path[i], prefix[i])) return false;
  }
  return true;
}

// REG_SZ data: the UTF-16LE form of a UTF-8 text and a terminating zero
// unit. A byte that is no UTF-8 becomes U+FFFD.
std::string RegSzData(const std::string& text) {
  std::string data;
  iconv_t convert = iconv_open("UTF-16LE", "UTF-8");
  if (convert == reinterpret_cast<iconv_t>(-1)) return data;
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  while (in_left > 0) {
    char buffer[256];
    char* out = buffer;
    size_t out_left = sizeof(buffer);
    const size_t result = iconv(convert, &in, &in_left, &out, &out_left);
    data.append(buffer, out - buffer);
    if (result == static_cast<size_t>(-1) && errno != E2BIG) {
      data.append("\xFD\xFF", 2);  // EILSEQ or a cut sequence at the end
      ++in;
      --in_left;
    }
  }
  iconv_close(convert);
  data.append(2, '\0');
  return data;
}

const std::vector<std::u16string>& UninstallPath() {
  static const std::vector<std::u16string> path{u"SOFTWARE", u"Microsoft", u"Windows",
                                                u"CurrentVersion", u"Uninstall"};
  return path;
}

// Package names and architectures are ASCII.
std::u16string AsciiName(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// A key name in lower-case ASCII, as package keys are; nullopt for a name
// that is not ASCII and so names no package.
std::optional<std::string> LowerAsciiName(const std::u16string& name) {
  std::string lower;
  for (const char16_t unit : name) {
    if (unit > 0x7F) return std::nullopt;
    lower += static_cast<char>(unit >= u'A' && unit <= u'Z' ? unit - u'A' + u'a' : unit);
  }
  return lower;
}

std::string DwordData(uint32_t value) {
  std::string data(4, '\0');
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return data;
}

void SetMissing(RegistryKeyNode& key, std::u16string_view name, uint32_t type,
                const std::string& data) {
  if (key.FindValue(name) == nullptr) key.SetValue(name, type, data);
}

// The Uninstall entry of a package, under the values the store already has.
void AddPackage(const DpkgPackage& package, bool with_values, RegistryKeyNode& uninstall) {
  bool created = false;
  RegistryKeyNode& key = uninstall.AddSubkey(AsciiName(package.key), &created);
  if (!with_values) return;
  SetMissing(key, u"DisplayName", REG_SZ, RegSzData(package.name));
  SetMissing(key, u"DisplayVersion", REG_SZ, RegSzData(package.version));
  SetMissing(key, u"Publisher", REG_SZ, RegSzData(package.maintainer));
  if (!package.install_date.empty()) {
    SetMissing(key, u"InstallDate", REG_SZ, RegSzData(package.install_date));
  }
  SetMissing(key, u"EstimatedSize", REG_DWORD, DwordData(package.installed_size_kib));
}

// The installed packages as Uninstall entries, for reads of the Uninstall
// key (their names), of one entry (its values) or of a subtree that holds
// them (both).
void OverlayPackages(const std::vector<std::u16string>& path, bool subtree,
                     RegistryKeyNode* machine, const std::string& root) {
  const std::vector<std::u16string>& uninstall_path = UninstallPath();
  RegistryKeyNode* uninstall = machine;
  bool created = false;
  for (const std::u16string& name : uninstall_path) {
    uninstall = &uninstall->AddSubkey(name, &created);
  }
  const bool below = StartsWith(path, uninstall_path);
  if (!below && !(subtree && StartsWith(uninstall_path, path))) return;
  const auto packages = DpkgStatus::Installed(root);
  if (below && path.size() > uninstall_path.size()) {
    const std::optional<std::string> key = LowerAsciiName(path[uninstall_path.size()]);
    const DpkgPackage* package = key ? packages->Find(*key) : nullptr;
    if (package != nullptr) {
      AddPackage(*package, path.size() == uninstall_path.size() + 1 || subtree, *uninstall);
    }
    return;
  }
  for (const DpkgPackage& package : packages->list) AddPackage(package, subtree, *uninstall);
}

}  // namespace

void SystemRegistryValues::Overlay(const std::vector<std::u16string>& path, bool subtree,
                                   RegistryKeyNode* machine) {
  const std::string root = RuntimeFolders::SystemRoot();
  for (const SystemKey& key : SystemKeys()) {
    RegistryKeyNode* node = machine;
    bool created = false;
    for (const std::u16string& name : key.path) node = &node->AddSubkey(name, &created);
    if (!StartsWith(key.path, path) || (!subtree && key.path.size() != path.size())) continue;
    for (auto& [name, text] : key.values(root)) {
      if (node->FindValue(name) == nullptr) node->SetValue(name, REG_SZ, RegSzData(text));
    }
  }
  OverlayPackages(path, subtree, machine, root);
}

bool SystemRegistryValues::Holds(const std::vector<std::u16string>& path) {
  for (const SystemKey& key : SystemKeys()) {
    if (StartsWith(key.path, path)) return true;
  }
  // The Uninstall key and its entries.
  if (StartsWith(UninstallPath(), path) ||
      (StartsWith(path, UninstallPath()) && path.size() == UninstallPath().size() + 1)) {
    return true;
  }
  return false;
}
