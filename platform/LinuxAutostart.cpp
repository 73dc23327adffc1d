#include "platform/LinuxAutostart.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>

namespace {

constexpr const char* kUnitFolders[] = {"/etc/systemd/system/", "/lib/systemd/system/",
                                        "/usr/lib/systemd/system/"};

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The first value of `key` in `section` of an ini-style file (systemd units,
// desktop entries); nullopt when there is none.
std::optional<std::string> IniValue(const std::string& path, const std::string& section,
                                    const std::string& key) {
  std::ifstream in(path);
  std::string line;
  std::string current;
  while (std::getline(in, line)) {
    line = Trimmed(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[') {
      current = line;
      continue;
    }
    const size_t equals = line.find('=');
    if (current != section || equals == std::string::npos) continue;
    if (Trimmed(line.substr(0, equals)) == key) return Trimmed(line.substr(equals + 1));
  }
  return std::nullopt;
}

// The file of a unit; a template's instance ("a@b.service") is its
// template's ("a@.service").
std::string UnitFile(const std::string& root, const std::string& unit) {
  std::string name = unit;
  const size_t at = name.find('@');
  const size_t dot = name.rfind('.');
  if (at != std::string::npos && dot != std::string::npos && at < dot) name.erase(at + 1, dot - at - 1);
  for (const char* folder : kUnitFolders) {
    const std::string path = root + folder + name;
    if (std::ifstream(path)) return path;
  }
  return "";
}

// The program of a service unit's ExecStart=, without its prefixes.
std::string ServiceProgram(const std::string& root, const std::string& unit) {
  const std::string file = UnitFile(root, unit);
  if (file.empty()) return "";
  const std::optional<std::string> exec = IniValue(file, "[Service]", "ExecStart");
  if (!exec) return "";
  const size_t start = exec->find_first_not_of("@-:+!|");
  return start == std::string::npos ? "" : LinuxAutostart::FirstProgram(exec->substr(start));
}

// The units with `suffix` enabled in some target's .wants folder.
std::vector<std::string> EnabledUnits(const std::string& root, const std::string& suffix) {
  std::vector<std::string> units;
  const std::string folder = root + "/etc/systemd/system/";
  for (const std::string& wants : Entries(folder)) {
    if (!EndsWith(wants, ".wants")) continue;
    for (const std::string& unit : Entries(folder + wants)) {
      if (EndsWith(unit, suffix) && std::find(units.begin(), units.end(), unit) == units.end()) {
        units.push_back(unit);
      }
    }
  }
  return units;
}

void AddProgram(const std::string& program, std::vector<std::string>& programs) {
  if (!program.empty() && std::find(programs.begin(), programs.end(), program) == programs.end()) {
    programs.push_back(program);
  }
}

// The command of a crontab line; empty for comments, blank lines and
// variable assignments. System crontabs name a user before the command.
std::string CronCommand(const std::string& raw) {
  const std::string line = Trimmed(raw);
  if (line.empty() || line[0] == '#') return "";
  const size_t first_blank = line.find_first_of(" \t");
  const size_t equals = line.find('=');
  if (equals != std::string::npos && (first_blank == std::string::npos || equals < first_blank)) {
    return "";
  }
  // "@daily user cmd" or "m h dom mon dow user cmd".
  const int fields = line[0] == '@' ? 2 : 6;
  size_t at = 0;
  for (int i = 0; i < fields; ++i) {
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos) return "";
    at = line.find_first_not_of(" \t", at);
    if (at == std::string::npos) return "";
  }
  return line.substr(at);
}

}  // namespace

std::string LinuxAutostart::FirstProgram(const std::string& command) {
  std::string word;
  char quote = 0;
  size_t i = command.find_first_not_of(" \t");
  for (; i != std::string::npos && i < command.size(); ++i) {
    const char c = command[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < command.size()) {
        word += command[++i];
      } else {
        word += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '\\' && i + 1 < command.size()) {
      word += command[++i];
    } else if (c == ' ' || c == '\t' || c == ';' || c == '|' || c == '&') {
      break;
    } else {
      word += c;
    }
  }
  return word;
}

std::vector<std::string> LinuxAutostart::ServicePrograms(const std::string& root) {
  std::vector<std::string> programs;
  for (const std::string& unit : EnabledUnits(root, ".service")) {
    AddProgram(ServiceProgram(root, unit), programs);
  }
  return programs;
}

std::vector<std::string> LinuxAutostart::SessionPrograms(const std::string& root,
                                                         const std::string& home) {
  // File name -> entry; a user's entry replaces the system's.
  std::map<std::string, std::string> entries;
  std::vector<std::string> folders = {root + "/etc/xdg/autostart/"};
  if (!home.empty()) folders.push_back(root + home + "/.config/autostart/");
  for (const std::string& folder : folders) {
    for (const std::string& name : Entries(folder)) {
      if (EndsWith(name, ".desktop")) entries[name] = folder + name;
    }
  }
  std::vector<std::string> programs;
  for (const auto& [name, path] : entries) {
    if (IniValue(path, "[Desktop Entry]", "Hidden").value_or("") == "true") continue;
    AddProgram(FirstProgram(IniValue(path, "[Desktop Entry]", "Exec").value_or("")), programs);
  }
  return programs;
}

std::vector<std::string> LinuxAutostart::ScheduledPrograms(const std::string& root) {
  std::vector<std::string> files = {root + "/etc/crontab"};
  for (const std::string& name : Entries(root + "/etc/cron.d/")) {
    // run-parts' rules: no hidden files, no package backups.
    if (name[0] == '.' || name.find('~') != std::string::npos ||
        name.find(".dpkg-") != std::string::npos) {
      continue;
    }
    files.push_back(root + "/etc/cron.d/" + name);
  }
  std::vector<std::string> programs;
  for (const std::string& file : files) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      AddProgram(FirstProgram(CronCommand(line)), programs);
    }
  }
  for (const std::string& timer : EnabledUnits(root, ".timer")) {
    const std::string file = UnitFile(root, timer);
    if (file.empty()) continue;
    const std::string service =
        IniValue(file, "[Timer]", "Unit")
            .value_or(timer.substr(0, timer.size() - std::strlen(".timer")) + ".service");
    AddProgram(ServiceProgram(root, service), programs);
  }
  return programs;
}
