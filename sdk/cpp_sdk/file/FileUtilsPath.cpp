// Path helpers of FileUtils.
#include "file/FileUtils.h"

#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "base/StringOperation.h"
#include "file/DirectorySafeChecker.h"

namespace {

// The longest path the canonicalisation accepts, counted with its end, as on
// the platform the path rules come from.
constexpr size_t kMaxPath = 260;

template <typename Char>
bool IsSeparator(Char c) {
  return c == Char('/') || c == Char('\\');
}

template <typename Char>
size_t FindLastSeparator(const std::basic_string<Char>& path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsSeparator(path[i - 1])) return i - 1;
  }
  return std::basic_string<Char>::npos;
}

template <typename Char>
std::basic_string<Char> DirOfPath(const std::basic_string<Char>& path) {
  const size_t pos = FindLastSeparator(path);
  if (pos == std::basic_string<Char>::npos) return {};
  return path.substr(0, pos + 1);
}

template <typename Char>
std::basic_string<Char> FileNameOfPath(const std::basic_string<Char>& path) {
  const size_t pos = FindLastSeparator(path);
  if (pos == std::basic_string<Char>::npos) return path;
  return path.substr(pos + 1);
}

template <typename Char>
bool IsUnc(const std::basic_string<Char>& path) {
  return path.size() >= 3 && path[0] == Char('\\') && path[1] == Char('\\');
}

// Splits `text` at "/" and "\" and resolves the pieces: empty pieces and "."
// are dropped, ".." removes the piece before it (and is dropped when there is
// none).
template <typename Char>
std::vector<std::basic_string_view<Char>> ResolvePieces(std::basic_string_view<Char> text) {
  std::vector<std::basic_string_view<Char>> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    const std::basic_string_view<Char> piece = text.substr(start, end - start);
    const bool is_dot = piece.size() == 1 && piece[0] == Char('.');
    const bool is_dot_dot = piece.size() == 2 && piece[0] == Char('.') && piece[1] == Char('.');
    if (is_dot_dot) {
      if (!pieces.empty()) pieces.pop_back();
    } else if (!piece.empty() && !is_dot) {
      pieces.push_back(piece);
    }
    start = end + 1;
  }
  return pieces;
}

// Lexical canonicalisation. The root is kept: a drive ("X:", with "/" when a
// separator follows it), a leading separator ("/") or the two backslashes or
// slashes of a network path; ".." never climbs above it. The rest is
// resolved piece by piece and joined with "/", and a trailing separator of
// the input stays.
template <typename Char>
bool Canonicalize(const std::basic_string<Char>& path, std::basic_string<Char>& out) {
  if (path.size() >= kMaxPath) return false;
  std::basic_string<Char> result;
  size_t root_len = 0;
  if (path.size() >= 2 && path[1] == Char(':')) {
    result = path.substr(0, 2);
    root_len = 2;
    if (path.size() > 2 && IsSeparator(path[2])) {
      result += Char('/');
      root_len = 3;
    }
  } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    result = path.substr(0, 2);
    root_len = 2;
  } else if (!path.empty() && IsSeparator(path[0])) {
    result = Char('/');
    root_len = 1;
  }
  const auto pieces =
      ResolvePieces(std::basic_string_view<Char>(path).substr(root_len));
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) result += Char('/');
    result += pieces[i];
  }
  if (!pieces.empty() && IsSeparator(path.back())) result += Char('/');
  out = std::move(result);
  return true;
}

// The value of the environment variable `name`, when it is set and both the
// name and the value are well-formed.
bool LookUpEnv(const std::u16string& name, std::u16string& value) {
  const std::string narrow = StringOperation::WStringToUtf8(name);
  if (narrow.empty() || narrow.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
    return false;
  }
  const char* raw = std::getenv(narrow.c_str());
  if (raw == nullptr) return false;
  const std::string raw_value(raw);
  value = StringOperation::Utf8ToWString(raw_value);
  return raw_value.empty() || !value.empty();
}

// File systems whose files live on another machine.
bool IsNetworkFileSystem(uint32_t type) {
  switch (type) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case V9FS_MAGIC:
    case AFS_SUPER_MAGIC:
    case AFS_FS_MAGIC:
    case CEPH_SUPER_MAGIC:
    case CODA_SUPER_MAGIC:
    case NCP_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string FileUtils::GetPathSeparator() { return "/"; }

std::u16string FileUtils::GetPathSeparatorW() { return u"/"; }

std::string FileUtils::GetExecutableSuffix() { return ""; }

std::string FileUtils::JoinPath(const std::vector<std::string>& parts, bool trailing,
                                bool leading) {
  const std::string sep = GetPathSeparator();
  std::string result;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 || leading) result += sep;
    result += parts[i];
  }
  if (trailing) result += sep;
  return result;
}

std::string FileUtils::NormalizePathSeparators(const std::string& path, bool trailing) {
  if (path.empty() || IsUncPath(path)) return path;
  const std::string sep = GetPathSeparator();
  std::string result = path[0] == '/' ? "/" : "";
  for (std::string_view piece : ResolvePieces(std::string_view(path))) {
    if (!result.empty() && result != "/") result += sep;
    result += piece;
  }
  if (trailing) result += sep;
  return result;
}

std::string FileUtils::CombinePath(const std::string& base, const std::string& relative) {
  if (relative.empty()) return base;
  // A path that begins with a separator is rooted and replaces the base.
  if (base.empty() || IsSeparator(relative.front()) || DirectorySafeChecker(relative).HasRoot()) {
    return relative;
  }
  std::string result = base;
  if (!IsSeparator(result.back())) result += GetPathSeparator();
  return result + relative;
}

void FileUtils::RemoveDuplicateSeparators(std::string& path) {
  const char sep = GetPathSeparator()[0];
  // Starting at the second character keeps the two separators that open a
  // network path.
  size_t i = 1;
  while (i + 1 < path.size()) {
    if (path[i] == sep && path[i + 1] == sep) {
      path.erase(i, 1);
    } else {
      ++i;
    }
  }
  if (path.size() > 1 && path.back() == sep) path.pop_back();
}

std::string FileUtils::GetDirOfPath(const std::string& path) { return DirOfPath(path); }

std::u16string FileUtils::GetDirOfPath(const std::u16string& path) { return DirOfPath(path); }

std::string FileUtils::GetFileNameOfPath(const std::string& path) { return FileNameOfPath(path); }

std::u16string FileUtils::GetFileNameOfPath(const std::u16string& path) {
  return FileNameOfPath(path);
}

std::string FileUtils::GetLastPathComponent(const std::string& path) {
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1])) --end;
  if (end == 0) return {};
  return GetFileNameOfPath(path.substr(0, end));
}

std::pair<std::u16string, std::u16string> FileUtils::SplitAtFirstSeparator(
    const std::u16string& path) {
  for (size_t i = 0; i < path.size(); ++i) {
    if (IsSeparator(path[i])) return {path.substr(0, i), path.substr(i + 1)};
  }
  return {path, {}};
}

std::string FileUtils::GetModuleFilePath() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      return buffer;
    }
    // The link may have been cut to the buffer; read it again with more room.
    buffer.resize(buffer.size() * 2);
  }
}

std::string FileUtils::GetModuleDirPath(std::string relative) {
  const std::string module = GetModuleFilePath();
  if (module.empty()) return module;
  std::string dir = GetDirOfPath(module);
  if (relative.empty()) {
    if (!dir.empty()) dir.pop_back();
    return dir;
  }
  return dir + relative;
}

std::string FileUtils::GetSystemTempPath() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string path = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

std::u16string FileUtils::ExpandEnvVars(const std::u16string& path) {
  // A "%" without a closing one is copied as it stands, and so is a
  // reference to a name that is not set.
  std::u16string result;
  size_t pos = 0;
  while (pos < path.size()) {
    const size_t open = path.find(u'%', pos);
    if (open == std::u16string::npos) break;
    const size_t close = path.find(u'%', open + 1);
    if (close == std::u16string::npos) break;
    result.append(path, pos, open - pos);
    std::u16string value;
    if (LookUpEnv(path.substr(open + 1, close - open - 1), value)) {
      result += value;
    } else {
      result.append(path, open, close - open + 1);
    }
    pos = close + 1;
  }
  result.append(path, pos, std::u16string::npos);
  return result;
}

std::string FileUtils::QuotePath(std::u16string& path) {
  if (path.find(u' ') != std::u16string::npos) path = u"\"" + path + u"\"";
  return StringOperation::WStringToUtf8(path);
}

bool FileUtils::CanonicalizePath(const std::string& path, std::string& out) {
  return Canonicalize(path, out);
}

bool FileUtils::CanonicalizePath(const std::u16string& path, std::u16string& out) {
  return Canonicalize(path, out);
}

std::u16string FileUtils::GetDriveRemoteName(const std::u16string& path) { return path; }

bool FileUtils::IsRemoteDrive(const std::u16string& root) {
  const std::string narrow = StringOperation::WStringToUtf8(root);
  if (narrow.empty()) return false;
  struct statfs info {};
  if (statfs(narrow.c_str(), &info) != 0) return false;
  return IsNetworkFileSystem(static_cast<uint32_t>(info.f_type));
}

bool FileUtils::IsUncPath(const std::string& path) { return IsUnc(path); }

bool FileUtils::IsUncPath(const std::u16string& path) { return IsUnc(path); }

bool FileUtils::IsMupPath(const std::string& path) {
  static constexpr std::string_view kMupPrefix = "\\device\\mup\\";
  if (path.size() < kMupPrefix.size()) return false;
  for (size_t i = 0; i < kMupPrefix.size(); ++i) {
    const char c = path[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kMupPrefix[i]) return false;
  }
  return true;
}

uint64_t FileUtils::MakeFileSize(uint32_t low, uint32_t high) {
  return (static_cast<uint64_t>(high) << 32) | low;
}
