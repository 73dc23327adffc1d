#include "platform/WindowsCommandLine.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool NeedsQuotes(const std::string& arg, bool program) {
  if (arg.empty()) return true;
  for (char c : arg) {
    if (IsBlank(c) || (c == '"' && !program)) return true;
  }
  return false;
}

// `arg` in quotes; backslashes are doubled where a quote follows them.
std::string Quoted(const std::string& arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

}  // namespace

std::vector<std::string> WindowsCommandLine::ToArgv(const std::string& command_line) {
  std::vector<std::string> argv;
  size_t i = 0;
  const size_t n = command_line.size();
  if (n == 0) return argv;

  // The program name.
  std::string program;
  if (command_line[0] == '"') {
    i = 1;
    while (i < n && command_line[i] != '"') program.push_back(command_line[i++]);
    if (i < n) ++i;  // the closing quote ends the name, whatever follows it
  } else {
    while (i < n && !IsBlank(command_line[i])) program.push_back(command_line[i++]);
  }
  argv.push_back(std::move(program));

  std::string arg;
  bool in_arg = false;
  size_t backslashes = 0;
  int quotes = 0;  // odd while inside a quoted part
  while (i < n) {
    char c = command_line[i];
    if (IsBlank(c) && quotes == 0) {
      if (in_arg) argv.push_back(std::move(arg));
      arg.clear();
      in_arg = false;
      backslashes = 0;
      ++i;
      continue;
    }
    in_arg = true;
    if (c == '\\') {
      arg.push_back(c);
      ++backslashes;
      ++i;
      continue;
    }
    if (c != '"') {
      arg.push_back(c);
      backslashes = 0;
      ++i;
      continue;
    }
    // A quote: the backslashes right before it are halved.
    if (backslashes % 2 == 0) {
      arg.resize(arg.size() - backslashes / 2);
      ++quotes;
    } else {
      arg.resize(arg.size() - backslashes / 2 - 1);
      arg.push_back('"');
    }
    backslashes = 0;
    ++i;
    while (i < n && command_line[i] == '"') {
      if (++quotes == 3) {
        arg.push_back('"');
        quotes = 0;
      }
      ++i;
    }
    if (quotes == 2) quotes = 0;
  }
  if (in_arg) argv.push_back(std::move(arg));
  return argv;
}

std::string WindowsCommandLine::FromArgv(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line.push_back(' ');
    const bool program = i == 0;
    if (!NeedsQuotes(argv[i], program)) {
      line += argv[i];
    } else if (program) {
      line += "\"" + argv[i] + "\"";  // backslashes are plain in the name
    } else {
      line += Quoted(argv[i]);
    }
  }
  return line;
}
