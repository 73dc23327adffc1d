#include "platform/SystemdUnit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/AtomicFile.h"
#include "platform/LastError.h"

namespace {

// systemd's longest unit name.
constexpr size_t kMaxUnitName = 255;
constexpr char kWantsFolder[] = "/multi-user.target.wants";

void AppendHexEscape(std::string& out, unsigned char byte) {
  char buf[5];
  std::snprintf(buf, sizeof(buf), "\\x%02x", byte);
  out += buf;
}

bool IsPrintableAscii(unsigned char byte) { return byte >= 0x20 && byte < 0x7f; }

// `text` in double quotes for a line that systemd unquotes and C-unescapes
// after expanding specifiers; with `expands_variables` "$" is doubled too.
std::string Quote(const std::string& text, bool expands_variables) {
  std::string out = "\"";
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else if (c == '$' && expands_variables) {
      out += "$$";
    } else if (!IsPrintableAscii(byte)) {
      AppendHexEscape(out, byte);
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// Text for a line on which systemd only expands specifiers; line breaks and
// other control characters become blanks.
std::string PlainValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%') {
      out += "%%";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool IsSymlink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

std::string SystemdUnit::FileName(const std::string& service_name) {
  std::string out;
  for (size_t i = 0; i < service_name.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(service_name[i]);
    const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= 'A' && byte <= 'Z') || byte == ':' || byte == '_' ||
                       (byte == '.' && i > 0);
    if (plain) {
      out += static_cast<char>(byte);
    } else {
      AppendHexEscape(out, byte);
    }
  }
  return out + ".service";
}

std::string SystemdUnit::QuoteArgument(const std::string& word) { return Quote(word, true); }

std::string SystemdUnit::QuoteAssignment(const std::string& assignment) {
  return Quote(assignment, false);
}

std::string SystemdUnit::Text(const std::string& description, const std::vector<std::string>& argv,
                              const std::vector<std::string>& environment) {
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/' ||
      argv[0].find('$') != std::string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return std::string();
  }
  std::string exec = Quote(argv[0], false);
  for (size_t i = 1; i < argv.size(); ++i) exec += " " + QuoteArgument(argv[i]);

  std::string text = "[Unit]\nDescription=" + PlainValue(description) +
                     "\nAfter=network.target\n\n[Service]\nType=simple\nExecStart=" + exec + "\n";
  if (!environment.empty()) {
    text += "Environment=";
    for (size_t i = 0; i < environment.size(); ++i) {
      if (i > 0) text += ' ';
      text += QuoteAssignment(environment[i]);
    }
    text += "\n";
  }
  text += "KillMode=mixed\nRestart=no\n\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

bool SystemdUnit::Usable(const std::string& systemd_dir, const std::string& unit_dir) {
  struct stat st;
  return stat(systemd_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         access(unit_dir.c_str(), W_OK) == 0;
}

uint32_t SystemdUnit::Install(const std::string& unit_dir, const std::string& file_name,
                              const std::string& text) {
  if (file_name.size() > kMaxUnitName) return ERROR_FILENAME_EXCED_RANGE;
  const std::string unit_path = unit_dir + "/" + file_name;
  struct stat st;
  if (lstat(unit_path.c_str(), &st) == 0) return ERROR_ALREADY_EXISTS;
  if (!AtomicFile::Replace(unit_path, text, 0644)) return GetLastError();

  const std::string wants_dir = unit_dir + kWantsFolder;
  const std::string link_path = wants_dir + "/" + file_name;
  if (mkdir(wants_dir.c_str(), 0755) != 0 && errno != EEXIST) {
    uint32_t code = SetLastErrorFromErrno(errno);
    unlink(unit_path.c_str());
    return code;
  }
  // A link left over from an earlier unit of the name points nowhere now.
  if (IsSymlink(link_path)) unlink(link_path.c_str());
  if (symlink(unit_path.c_str(), link_path.c_str()) != 0) {
    uint32_t code = SetLastErrorFromErrno(errno);
    unlink(unit_path.c_str());
    return code;
  }
  return ERROR_SUCCESS;
}

void SystemdUnit::Remove(const std::string& unit_dir, const std::string& file_name) {
  const std::string link_path = unit_dir + kWantsFolder + "/" + file_name;
  if (IsSymlink(link_path)) unlink(link_path.c_str());
  unlink((unit_dir + "/" + file_name).c_str());
}
