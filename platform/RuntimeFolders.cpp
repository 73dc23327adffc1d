#include "platform/RuntimeFolders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/LastError.h"

namespace {

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string HomeDir() {
  std::string home = EnvOrEmpty("HOME");
  if (!home.empty()) return home;
  struct passwd pw;
  struct passwd* result = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof(buf), &result) == 0 && result) {
    return result->pw_dir;
  }
  return "/tmp";
}

}  // namespace

bool RuntimeFolders::EnsureOwnFolder(const std::string& dir, mode_t mode) {
  if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

std::string RuntimeFolders::ProgramRoot() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

std::string RuntimeFolders::StateDir() {
  std::string dir = EnvOrEmpty("KORVA_STATE_DIR");
  if (!dir.empty()) return dir;
  if (geteuid() == 0) return "/var/lib/korva";
  return HomeDir() + "/.local/state/korva";
}

std::string RuntimeFolders::RunDir() {
  std::string dir = EnvOrEmpty("KORVA_RUN_DIR");
  if (!dir.empty()) return dir;
  if (geteuid() == 0) return "/run/korva";
  std::string xdg = EnvOrEmpty("XDG_RUNTIME_DIR");
  if (!xdg.empty()) return xdg + "/korva";
  return "/tmp/korva-" + std::to_string(getuid());
}

std::string RuntimeFolders::EnsureRunDir() {
  std::string dir = RunDir();
  // Root's is entered by the product's other processes; a user's is its own.
  return EnsureOwnFolder(dir, geteuid() == 0 ? 0755 : 0700) ? dir : std::string();
}

std::string RuntimeFolders::EnsureUserRunDir(uid_t uid, gid_t gid) {
  if (geteuid() != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return std::string();
  }
  const std::string run = EnsureRunDir();
  if (run.empty()) return std::string();
  const std::string users = run + "/users";
  if (!EnsureOwnFolder(users, 0755)) return std::string();
  const std::string dir = users + "/" + std::to_string(uid);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return std::string();
  }
  // Only root writes `users`: what is there is root's or the account's
  // own, and is given to the account whatever it was.
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return std::string();
  }
  const bool given = fchown(fd, uid, gid) == 0 && fchmod(fd, 0700) == 0;
  const int err = errno;
  close(fd);
  if (!given) {
    SetLastErrorFromErrno(err);
    return std::string();
  }
  return dir;
}

std::string RuntimeFolders::SystemRoot() {
  const char* root = secure_getenv("KORVA_SYSTEM_ROOT");
  std::string prefix = root != nullptr ? root : "";
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  return prefix;
}
