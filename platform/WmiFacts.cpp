#include "platform/WmiFacts.h"

#include <dirent.h>
#include <json/json.h>
#include <strings.h>
#include <sys/stat.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "platform/JsonText.h"
#include "platform/LastError.h"
#include "platform/OsRelease.h"
#include "platform/RuntimeFolders.h"

namespace {

// The whole file, or nullopt; one trailing line end removed.
std::optional<std::string> ReadLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> SubdirNames(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (struct dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    closedir(dir);
  }
  return names;
}

// Undoes the octal escapes (\040 for a blank) of a mount table field.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      bool octal = true;
      for (size_t k = 1; k <= 3; ++k) {
        char c = field[i + k];
        if (c < '0' || c > '7') octal = false;
        value = value * 8 + (c - '0');
      }
      if (octal) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

WmiFacts::WmiFacts() : root_(RuntimeFolders::SystemRoot()) {}

WmiFacts::WmiFacts(std::string root) : root_(std::move(root)) {
  while (!root_.empty() && root_.back() == '/') root_.pop_back();
}

bool WmiFacts::Connect() const {
  DIR* dir = opendir(root_.empty() ? "/" : root_.c_str());
  if (dir == nullptr) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  closedir(dir);
  return true;
}

std::optional<std::string> WmiFacts::ProcessorId() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return std::nullopt;
  char text[17];
  std::snprintf(text, sizeof(text), "%08X%08X", edx, eax);
  return std::string(text);
#else
  return std::nullopt;
#endif
}

std::optional<std::vector<std::string>> WmiFacts::DiskNames() const {
  const std::string block = root_ + "/sys/block";
  DIR* dir = opendir(block.c_str());
  if (dir == nullptr) {
    SetLastErrorFromErrno(errno);
    return std::nullopt;
  }
  std::vector<std::string> disks;
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (Exists(block + "/" + name + "/device")) disks.push_back(std::move(name));
  }
  closedir(dir);
  std::sort(disks.begin(), disks.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return disks;
}

std::optional<std::vector<WmiFacts::DiskDrive>> WmiFacts::DiskDrives() const {
  std::optional<std::vector<std::string>> names = DiskNames();
  if (!names) return std::nullopt;
  std::vector<DiskDrive> drives;
  for (size_t i = 0; i < names->size(); ++i) {
    const std::string disk = root_ + "/sys/block/" + (*names)[i];
    DiskDrive drive;
    drive.device_id = "\\\\.\\PHYSICALDRIVE" + std::to_string(i);
    // SCSI, SATA and NVMe disks show it on the device, virtio on the disk.
    drive.serial_number = ReadLine(disk + "/device/serial");
    if (!drive.serial_number) drive.serial_number = ReadLine(disk + "/serial");
    drives.push_back(std::move(drive));
  }
  return drives;
}

std::string WmiFacts::RootDevicePath(const std::string& dev, const std::string& source) const {
  std::optional<std::vector<std::string>> names = DiskNames();
  if (!names || dev.empty()) return std::string();
  const std::string source_name = source.substr(source.rfind('/') + 1);
  auto path = [](size_t disk, const std::string& partition) {
    return "\\Device\\Harddisk" + std::to_string(disk) + "\\Partition" + partition;
  };
  for (size_t i = 0; i < names->size(); ++i) {
    const std::string& name = (*names)[i];
    const std::string disk = root_ + "/sys/block/" + name;
    if (ReadLine(disk + "/dev") == dev || name == source_name) return path(i, "0");
    for (const std::string& part : SubdirNames(disk)) {
      const std::string part_dir = disk + "/" + part;
      std::optional<std::string> number = ReadLine(part_dir + "/partition");
      if (!number || !IsDir(part_dir)) continue;
      if (ReadLine(part_dir + "/dev") == dev || part == source_name) return path(i, *number);
    }
  }
  return std::string();
}

std::string WmiFacts::SystemName() const {
  std::optional<OsRelease> release = OsRelease::Read(root_);
  return release ? release->PrettyName() : "Linux";
}

std::optional<std::string> WmiFacts::OperatingSystemName() const {
  std::ifstream in(root_ + "/proc/self/mountinfo");
  if (!in) {
    SetLastErrorFromErrno(errno != 0 ? errno : ENOENT);
    return std::nullopt;
  }
  // "<id> <parent> <major:minor> <root> <mount point> <options> ... - <type> <source> ..."
  // The last mount on "/" is the one in sight.
  std::string dev, source, line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, major_minor, root, mount_point, field;
    if (!(fields >> id >> parent >> major_minor >> root >> mount_point)) continue;
    if (Unescape(mount_point) != "/") continue;
    while (fields >> field && field != "-") {
    }
    std::string type, src;
    fields >> type >> src;
    dev = major_minor;
    source = Unescape(src);
  }
  return SystemName() + "|/|" + RootDevicePath(dev, source);
}

std::optional<std::vector<WmiFacts::QuickFix>> WmiFacts::QuickFixEngineering() const {
  std::vector<QuickFix> fixes;
  errno = 0;
  std::ifstream in(root_ + "/etc/korva/wmi/Win32_QuickFixEngineering.json", std::ios::binary);
  if (!in) {
    if (errno == ENOENT || errno == ENOTDIR) return fixes;
    SetLastErrorFromErrno(errno != 0 ? errno : EIO);
    return std::nullopt;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json::Value objects;
  if (!JsonText::Parse(text, objects) || !objects.isArray()) {
    SetLastError(ERROR_INVALID_DATA);
    return std::nullopt;
  }
  for (const Json::Value& object : objects) {
    if (!object.isObject()) {
      SetLastError(ERROR_INVALID_DATA);
      return std::nullopt;
    }
    QuickFix fix;
    for (const std::string& name : object.getMemberNames()) {
      if (strcasecmp(name.c_str(), "HotFixID") != 0) continue;
      const Json::Value& value = object[name];
      Variant variant;
      if (value.isString()) {
        variant.type = Variant::Type::kText;
        variant.text = value.asString();
      } else if (!value.isNull()) {
        variant.type = Variant::Type::kOther;
      }
      fix.hot_fix_id = variant;
      break;
    }
    fixes.push_back(std::move(fix));
  }
  return fixes;
}
