#include "platform/OsRelease.h"

#include <cerrno>
#include <fstream>

#include "platform/LastError.h"

namespace {

// The value part of an assignment, its quoting undone.
std::string Unquote(const std::string& raw) {
  if (raw.empty() || (raw.front() != '"' && raw.front() != '\'')) {
    const size_t end = raw.find_last_not_of(" \t\r");
    return end == std::string::npos ? std::string() : raw.substr(0, end + 1);
  }
  const char quote = raw.front();
  std::string value;
  for (size_t i = 1; i < raw.size() && raw[i] != quote; ++i) {
    if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) {
      const char next = raw[i + 1];
      if (next == '"' || next == '\\' || next == '$' || next == '`') {
        value.push_back(next);
        ++i;
        continue;
      }
    }
    value.push_back(raw[i]);
  }
  return value;
}

}  // namespace

std::optional<OsRelease> OsRelease::Read(const std::string& root) {
  int first_error = 0;
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    errno = 0;
    std::ifstream in(root + file);
    if (!in) {
      if (first_error == 0) first_error = errno != 0 ? errno : ENOENT;
      continue;
    }
    OsRelease release;
    std::string line;
    while (std::getline(in, line)) {
      const size_t start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line[start] == '#') continue;
      const size_t equals = line.find('=', start);
      if (equals == std::string::npos) continue;
      release.fields_[line.substr(start, equals - start)] = Unquote(line.substr(equals + 1));
    }
    return release;
  }
  SetLastErrorFromErrno(first_error);
  return std::nullopt;
}

std::optional<std::string> OsRelease::Get(const std::string& name) const {
  auto it = fields_.find(name);
  if (it == fields_.end()) return std::nullopt;
  return it->second;
}

std::string OsRelease::PrettyName() const { return Get("PRETTY_NAME").value_or("Linux"); }
