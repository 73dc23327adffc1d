#include "platform/ProfileIni.h"

#include <cerrno>
#include <fstream>
#include <mutex>
#include <utility>
#include <string_view>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/LastError.h"

namespace {

constexpr mode_t kNewFileMode = 0640;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string_view Trim(std::string_view text) {
  const char* blanks = " \t";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The lines of an INI file and the positions of one section and one key.
class IniText {
 public:
  // Loads `file`; a missing file is an empty text. False when the file
  // exists but cannot be read.
  bool Load(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      int err = errno;
      if (err == ENOENT) return true;
      SetLastErrorFromErrno(err);
      return false;
    }
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(line);
    }
    if (in.bad()) {
      SetLastError(ERROR_READ_FAULT);
      return false;
    }
    return true;
  }

  std::string Serialise() const {
    std::string text;
    for (const std::string& line : lines_) text.append(line).push_back('\n');
    return text;
  }

  // Index of the header line of `section`, or none.
  std::optional<size_t> FindSection(std::string_view section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
      auto name = SectionName(i);
      if (name && SameName(*name, Trim(section))) return i;
    }
    return std::nullopt;
  }

  // One past the last line of the section whose header is at `header`.
  size_t SectionEnd(size_t header) const {
    size_t end = header + 1;
    while (end < lines_.size() && !SectionName(end)) ++end;
    return end;
  }

  // Index of the entry of `key` in the section at `header`, or none.
  std::optional<size_t> FindKey(size_t header, std::string_view key) const {
    for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i) {
      auto entry = Entry(i);
      if (entry && SameName(entry->first, Trim(key))) return i;
    }
    return std::nullopt;
  }

  // The value of the entry at `index`, trimmed and without enclosing quotes.
  std::string Value(size_t index) const {
    std::string_view value = Trim(Entry(index)->second);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }

  std::vector<std::string>& lines() { return lines_; }

 private:
  std::string_view Line(size_t index) const {
    std::string_view line = lines_[index];
    if (index == 0 && line.substr(0, kUtf8Bom.size()) == kUtf8Bom) line.remove_prefix(3);
    return Trim(line);
  }

  std::optional<std::string_view> SectionName(size_t index) const {
    std::string_view line = Line(index);
    if (line.empty() || line.front() != '[') return std::nullopt;
    size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return Trim(line.substr(1, close - 1));
  }

  // (key, raw value) of an entry line, or none for headers, comments and
  // lines without "=".
  std::optional<std::pair<std::string_view, std::string_view>> Entry(size_t index) const {
    std::string_view line = Line(index);
    if (line.empty() || line.front() == ';' || line.front() == '[') return std::nullopt;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    return std::make_pair(Trim(line.substr(0, equals)), line.substr(equals + 1));
  }

  std::vector<std::string> lines_;
};

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

bool IsWritable(std::string_view section, std::string_view key, std::string_view value) {
  std::string_view trimmed_key = Trim(key);
  return !HasLineBreak(section) && section.find(']') == std::string_view::npos &&
         !HasLineBreak(key) && !trimmed_key.empty() && key.find('=') == std::string_view::npos &&
         trimmed_key.front() != '[' && trimmed_key.front() != ';' && !HasLineBreak(value);
}

}  // namespace

std::optional<std::string> ProfileIni::Read(const std::string& file, const std::string& section,
                                            const std::string& key) {
  IniText ini;
  if (!ini.Load(file)) return std::nullopt;
  auto header = ini.FindSection(section);
  if (!header) return std::nullopt;
  auto entry = ini.FindKey(*header, key);
  if (!entry) return std::nullopt;
  return ini.Value(*entry);
}

bool ProfileIni::Write(const std::string& file, const std::string& section,
                       const std::string& key, const std::string& value) {
  if (!IsWritable(section, key, value)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::lock_guard<std::mutex> lock(WriteMutex());
  IniText ini;
  if (!ini.Load(file)) return false;
  std::vector<std::string>& lines = ini.lines();
  auto header = ini.FindSection(section);
  if (!header) {
    lines.push_back("[" + section + "]");
    lines.push_back(key + "=" + value);
  } else if (auto entry = ini.FindKey(*header, key)) {
    std::string& line = lines[*entry];
    line = line.substr(0, line.find('=') + 1) + value;
  } else {
    // After the section's last non-blank line, so that blank lines that
    // separate it from the next section stay where they are.
    size_t at = ini.SectionEnd(*header);
    while (at > *header + 1 && Trim(lines[at - 1]).empty()) --at;
    lines.insert(lines.begin() + static_cast<ptrdiff_t>(at), key + "=" + value);
  }
  return AtomicFile::Replace(file, ini.Serialise(), kNewFileMode);
}

bool ProfileIni::DeleteKey(const std::string& file, const std::string& section,
                           const std::string& key) {
  std::lock_guard<std::mutex> lock(WriteMutex());
  IniText ini;
  if (!ini.Load(file)) return false;
  auto header = ini.FindSection(section);
  if (!header) return true;
  auto entry = ini.FindKey(*header, key);
  if (!entry) return true;
  ini.lines().erase(ini.lines().begin() + static_cast<ptrdiff_t>(*entry));
  return AtomicFile::Replace(file, ini.Serialise(), kNewFileMode);
}
