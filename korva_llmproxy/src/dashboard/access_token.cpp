#include "dashboard/access_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/RuntimeFolders.h"

namespace korva::dashboard {
namespace {

constexpr size_t kTokenBytes = 32;
constexpr size_t kTokenDigits = 2 * kTokenBytes;

std::string error_text(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool is_token(std::string_view text) {
  return text.size() == kTokenDigits &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The token in the file at `path` when it is a regular 0600 file of this
// user that holds one (and a line end); empty otherwise.
std::string read_token(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat info;
  char text[kTokenDigits + 2];
  ssize_t size = -1;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
      (info.st_mode & 077) == 0) {
    size = read(fd, text, sizeof(text));
  }
  close(fd);
  if (size <= 0) return {};
  std::string_view token(text, static_cast<size_t>(size));
  if (token.back() == '\n') token.remove_suffix(1);
  return is_token(token) ? std::string(token) : std::string();
}

std::string hex(const unsigned char* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string new_token() {
  unsigned char bytes[kTokenBytes];
  if (RAND_bytes(bytes, sizeof(bytes)) != 1) return {};
  std::string token = hex(bytes, sizeof(bytes));
  OPENSSL_cleanse(bytes, sizeof(bytes));
  return token;
}

// Writes `token` into a new file beside `path` and links it there, so
// that the name only ever holds a whole token; empty, or the error (EEXIST
// when another start linked its token first).
std::string write_token(const std::string& path, const std::string& token) {
  const std::string temporary = path + ".new-" + token.substr(0, 16);
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return error_text("cannot create", temporary);
  const std::string line = token + "\n";
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                       fsync(fd) == 0;
  std::string error = written ? std::string() : error_text("cannot write", temporary);
  close(fd);
  if (error.empty() && link(temporary.c_str(), path.c_str()) != 0) {
    error = error_text("cannot create", path);
  }
  const int cause = errno;
  unlink(temporary.c_str());
  errno = cause;
  return error;
}

}  // namespace

std::string access_token_path() { return RuntimeFolders::StateDir() + "/llmproxy/dashboard.token"; }

AccessToken load_access_token(const std::string& path) {
  if (std::string token = read_token(path); !token.empty()) return {std::move(token), {}};
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    std::filesystem::create_directories(folder, error);
    if (!error) {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, error);
    }
    if (error) return {{}, "cannot create " + folder.string() + ": " + error.message()};
  }
  // What stands at the name is no usable token file: it goes, so that the
  // new file is made by O_EXCL and is ours alone.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return {{}, error_text("cannot replace", path)};
  const std::string token = new_token();
  if (token.empty()) return {{}, "cannot make a random token"};
  if (std::string failure = write_token(path, token); !failure.empty()) {
    if (errno != EEXIST) return {{}, failure};
    // Another start made the token meanwhile.
    std::string made = read_token(path);
    if (made.empty()) return {{}, failure};
    return {std::move(made), {}};
  }
  return {token, {}};
}

std::string session_credential(std::string_view token, uint32_t uid) {
  if (token.empty()) return {};
  const std::string subject = "korva dashboard session of uid " + std::to_string(uid);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()),
           reinterpret_cast<const unsigned char*>(subject.data()), subject.size(), mac,
           &size) == nullptr) {
    return {};
  }
  return hex(mac, size);
}

bool token_matches(std::string_view given, std::string_view token) {
  return !token.empty() && given.size() == token.size() &&
         CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace korva::dashboard
