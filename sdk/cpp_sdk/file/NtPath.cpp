#include "file/NtPath.h"

#include <cctype>
#include <cstddef>

#include "base/StringOperation.h"
#include "file/FileUtils.h"

namespace {

constexpr size_t kMaxPath = 260;
const std::string kUncPrefix = "\\\\";
const std::string kLongUncPrefix = "\\\\?\\UNC\\";
const std::string kLongPrefix = "\\\\?\\";
const std::string kNtPrefix = "\\??\\";
const std::string kNtUncPrefix = "\\??\\UNC\\";
const std::string kMupDevice = "\\Device\\Mup";
const std::u16string kMupDeviceW = u"\\Device\\Mup";
const std::string kRecycleBinTail = ":\\$RECYCLE.BIN";

template <typename Char>
Char AsciiLower(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

// The first `count` characters of `text` equal `prefix` ignoring ASCII
// letter case; a text shorter than `count` never does.
template <typename Text>
bool StartsWithIgnoringCase(const Text& text, const Text& prefix, size_t count) {
  if (text.size() < count || prefix.size() < count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
  }
  return true;
}

// A device name ends at a separator or at the end of the path:
// \Device\HarddiskVolume1 is no prefix of \Device\HarddiskVolume10\x.
bool EndsComponent(const std::string& path, size_t at) {
  return at == path.size() || path[at] == '\\' || path[at] == '/';
}

}  // namespace

std::string DevicePathToDosPath(const std::string& path, const DosDevices& devices) {
  if (StartsWithIgnoringCase(path, kMupDevice, kMupDevice.size())) {
    return "\\" + path.substr(kMupDevice.size());
  }
  for (const DosDevices::Drive& drive : devices.drives) {
    if (!drive.device) return path;
    const std::string& device = *drive.device;
    if (!device.empty() && StartsWithIgnoringCase(path, device, device.size()) &&
        EndsComponent(path, device.size())) {
      return drive.letter.substr(0, 2) + path.substr(device.size());
    }
  }
  return path;
}

std::u16string DosPathToDevicePath(const std::u16string& path, const DosDevices& devices) {
  if (FileUtils::IsUncPath(path)) return kMupDeviceW + path.substr(1);
  for (const DosDevices::Drive& drive : devices.drives) {
    const std::u16string letter = StringOperation::Utf8ToWString(drive.letter.substr(0, 2));
    if (!StartsWithIgnoringCase(path, letter, letter.size())) continue;
    if (!drive.device) return path;
    return StringOperation::Utf8ToWString(*drive.device) + path.substr(letter.size());
  }
  return std::u16string();
}

std::string ToNtPath(std::string path) {
  if (StringOperation::StartsWith(path, kLongUncPrefix)) {
    return kNtUncPrefix + path.substr(kLongUncPrefix.size());
  }
  if (StringOperation::StartsWith(path, kLongPrefix)) {
    return kNtPrefix + path.substr(kLongPrefix.size());
  }
  if (StringOperation::StartsWith(path, kUncPrefix)) {
    return kNtUncPrefix + path.substr(kUncPrefix.size());
  }
  if (FileUtils::IsMupPath(path)) return path;
  return kNtPrefix + path;
}

std::string ToLongPath(std::string path) {
  if (path.size() < kMaxPath) return path;
  if (StringOperation::StartsWith(path, kLongUncPrefix) ||
      StringOperation::StartsWith(path, kLongPrefix)) {
    return path;
  }
  if (StringOperation::StartsWith(path, kUncPrefix)) {
    return kLongUncPrefix + path.substr(kUncPrefix.size());
  }
  return kLongPrefix + path;
}

void FixRecycleBinCase(std::string& path) {
  const size_t tail = kRecycleBinTail.size();
  if (path.size() < tail + 1 || !std::isalpha(static_cast<unsigned char>(path[0]))) return;
  if (!StartsWithIgnoringCase(path.substr(1, tail), kRecycleBinTail, tail)) return;
  path.replace(1, tail, kRecycleBinTail);
}

std::string StripNtPrefix(const std::string& path) {
  if (StringOperation::StartsWith(path, kNtPrefix)) return path.substr(kNtPrefix.size());
  return path;
}
