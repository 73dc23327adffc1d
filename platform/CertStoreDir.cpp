#include "platform/CertStoreDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <sstream>

#include "platform/AtomicFile.h"
#include "platform/JsonText.h"
#include "platform/BoundedFlock.h"
#include "platform/LastError.h"
#include "platform/RuntimeFolders.h"
#include "platform/SystemTrustAnchors.h"

namespace {

constexpr char kMachineScope[] = "LocalMachine";
constexpr char kUserScopePrefix[] = "CurrentUser:";
constexpr char kKeysFolder[] = "keys";
constexpr char kKeyDigestPrefix[] = "sha256-";
constexpr char kIndexName[] = "index";
constexpr char kCertSuffix[] = ".der";
constexpr char kCrlSuffix[] = ".crl";
constexpr char kPropSuffix[] = ".prop";
constexpr char kKeySuffix[] = ".pem";
constexpr char kMachineRootStore[] = "ROOT";
constexpr size_t kThumbprintLength = 40;
constexpr size_t kMaxStoreName = 64;
constexpr mode_t kSharedFolderMode = 0755;
constexpr mode_t kSharedFileMode = 0644;
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

using Location = CertStoreDir::Location;

std::string CertStoresFolder() { return RuntimeFolders::StateDir() + "/certstores"; }

std::string UserScopeName(uid_t uid) { return kUserScopePrefix + std::to_string(uid); }

// The file-system uid of the calling thread: the impersonated user's while
// it impersonates.
uid_t ThreadFsUid() { return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))); }

std::string ScopeFolder(Location location) {
  return CertStoresFolder() + "/" +
         (location == Location::kLocalMachine ? std::string(kMachineScope)
                                              : UserScopeName(ThreadFsUid()));
}

// False, with the last error set.
bool Fail(int err) {
  SetLastErrorFromErrno(err);
  return false;
}

bool FailWith(uint32_t code) {
  SetLastError(code);
  return false;
}

// Makes the folder unless it exists, with exactly `mode` whatever the umask.
bool MakeFolder(const std::string& folder, mode_t mode) {
  if (mkdir(folder.c_str(), mode) != 0) return errno == EEXIST || Fail(errno);
  return chmod(folder.c_str(), mode) == 0 || Fail(errno);
}

// Makes every missing folder of the absolute `folder`.
bool MakeFolders(const std::string& folder, mode_t mode) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    if (!MakeFolder(folder.substr(0, slash), mode)) return false;
    if (slash == std::string::npos) return true;
  }
}

// Upper case, letters, digits, "_" and "-" only.
std::optional<std::string> CanonicalStoreName(const std::string& name) {
  if (name.empty() || name.size() > kMaxStoreName) return std::nullopt;
  std::string canonical;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return std::nullopt;
    canonical.push_back(c);
  }
  return canonical;
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool IsThumbprint(const std::string& text) {
  return text.size() == kThumbprintLength && std::all_of(text.begin(), text.end(), IsLowerHex);
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0f]);
  }
  return hex;
}

// The name a store gives an item: the lower-case hex SHA-1 of its DER.
std::string ThumbprintOf(std::string_view der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha1(), nullptr) != 1) return "";
  return Hex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// A listed name: a thumbprint and one of the item suffixes.
bool IsItemName(const std::string& name, const std::string& suffix) {
  return name.size() == kThumbprintLength + suffix.size() &&
         name.compare(kThumbprintLength, std::string::npos, suffix) == 0 &&
         IsThumbprint(name.substr(0, kThumbprintLength));
}

// The whole content of a regular file reached without following a link.
// Opening never waits: a FIFO planted in a user's store cannot hold up the
// service that reads it.
std::optional<std::string> ReadFile(const std::string& path) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    SetLastErrorFromErrno(errno);
    return std::nullopt;
  }
  struct stat info;
  if (fstat(fd.get(), &info) != 0) {
    SetLastErrorFromErrno(errno);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    SetLastError(ERROR_INVALID_DATA);
    return std::nullopt;
  }
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof(buffer));
    if (n > 0) {
      content.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return content;
    } else if (errno != EINTR) {
      SetLastErrorFromErrno(errno);
      return std::nullopt;
    }
  }
}

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Holds the flock of a store folder while it lives. The folder may be
// readable by others (a machine store to the program group), so a lock one
// of them holds delays a writer for a bounded time only: then the write
// fails with ERROR_TIMEOUT.
class FolderLock {
 public:
  explicit FolderLock(int fd) : fd_(fd) {
    const uint32_t status = LockExclusiveWithin(fd_);
    if (status != ERROR_SUCCESS) {
      SetLastError(status);
      return;
    }
    locked_ = true;
  }
  ~FolderLock() {
    if (locked_) flock(fd_, LOCK_UN);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

std::string KeysFolder(Location location) { return ScopeFolder(location) + "/" + kKeysFolder; }

// A key container's file: named by the SHA-256 of the container name, so
// that any name, however long, makes a name of one length.
std::string KeyPath(Location location, const std::string& name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(name.data(), name.size(), digest, &size, EVP_sha256(), nullptr) != 1) return "";
  return KeysFolder(location) + "/" + kKeyDigestPrefix +
         Hex(std::string_view(reinterpret_cast<const char*>(digest), size)) + kKeySuffix;
}

// The file name of earlier releases: the hex of the container name. Still
// read and removed; never made.
std::string LegacyKeyPath(Location location, const std::string& name) {
  return KeysFolder(location) + "/" + Hex(name) + kKeySuffix;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The key set's folder, made when missing; the machine's scope too.
bool MakeKeysFolder(Location location) {
  if (location == Location::kLocalMachine &&
      !MakeFolders(ScopeFolder(location), kSharedFolderMode)) {
    return false;
  }
  return MakeFolder(KeysFolder(location), kPrivateFolderMode);
}

std::string PropText(const CertStoreDir::KeyProvInfo& info) {
  Json::Value root(Json::objectValue);
  root["container"] = info.container;
  root["provider"] = info.provider;
  root["providerType"] = info.provider_type;
  root["flags"] = info.flags;
  root["keySpec"] = info.key_spec;
  Json::StreamWriterBuilder writer;
  // Bytes of the names pass unchanged; only quotes, backslashes and control
  // characters are escaped.
  writer["emitUTF8"] = true;
  writer["indentation"] = "  ";
  return Json::writeString(writer, root) + "\n";
}

std::optional<CertStoreDir::KeyProvInfo> ParseProp(const std::string& text) {
  Json::Value root;
  if (!JsonText::Parse(text, root) || !root.isObject() ||
      !root["container"].isString() || !root["provider"].isString() ||
      !root["providerType"].isUInt() || !root["flags"].isUInt() || !root["keySpec"].isUInt()) {
    return std::nullopt;
  }
  CertStoreDir::KeyProvInfo info;
  info.container = root["container"].asString();
  info.provider = root["provider"].asString();
  info.provider_type = root["providerType"].asUInt();
  info.flags = root["flags"].asUInt();
  info.key_spec = root["keySpec"].asUInt();
  return info;
}

}  // namespace

std::unique_ptr<CertStoreDir> CertStoreDir::Open(Location location, const std::string& name) {
  const std::optional<std::string> store = CanonicalStoreName(name);
  if (!store) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const bool machine = location == Location::kLocalMachine;
  const std::string scope = ScopeFolder(location);
  // A user's scope is the service's to make; inside it, the user's own
  // folders are private.
  if (machine && !MakeFolders(scope, kSharedFolderMode)) return nullptr;
  const std::string folder = scope + "/" + *store;
  if (!MakeFolder(folder, machine ? kSharedFolderMode : kPrivateFolderMode)) return nullptr;
  ScopedFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  return std::unique_ptr<CertStoreDir>(
      new CertStoreDir(folder, std::move(fd), machine ? kSharedFileMode : kPrivateFileMode,
                       machine && *store == kMachineRootStore));
}

CertStoreDir::~CertStoreDir() = default;

std::vector<std::string> CertStoreDir::ReadIndex() const {
  std::vector<std::string> names;
  std::optional<std::string> text = ReadFile(PathOf(kIndexName));
  if (!text) return names;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) names.push_back(line);
  return names;
}

std::vector<std::string> CertStoreDir::LiveIndex() const {
  std::vector<std::string> live;
  std::set<std::string> seen;
  for (const std::string& entry : ReadIndex()) {
    const bool item = IsItemName(entry, kCertSuffix) || IsItemName(entry, kCrlSuffix);
    if (item && IsRegularFile(PathOf(entry)) && seen.insert(entry).second) live.push_back(entry);
  }
  return live;
}

bool CertStoreDir::WriteIndex(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return AtomicFile::ReplaceWithMode(PathOf(kIndexName), text, file_mode_,
                                     AtomicFile::kDefaultGroup);
}

std::vector<CertStoreDir::Item> CertStoreDir::List(const std::string& suffix) const {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const std::string& name : ReadIndex()) {
    if (IsItemName(name, suffix) && seen.insert(name).second) names.push_back(name);
  }
  // Files the index does not name, in name order.
  std::vector<std::string> unlisted;
  if (DIR* dir = opendir(folder_.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (IsItemName(name, suffix) && seen.count(name) == 0) unlisted.push_back(name);
    }
    closedir(dir);
  }
  std::sort(unlisted.begin(), unlisted.end());
  names.insert(names.end(), unlisted.begin(), unlisted.end());

  std::vector<Item> items;
  for (const std::string& name : names) {
    if (std::optional<std::string> der = ReadFile(PathOf(name))) {
      items.push_back({name.substr(0, kThumbprintLength), std::move(*der)});
    }
  }
  return items;
}

std::optional<std::string> CertStoreDir::Add(std::string_view der, const std::string& suffix) {
  if (der.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  const std::string thumbprint = ThumbprintOf(der);
  if (thumbprint.empty()) {
    SetLastError(ERROR_INVALID_DATA);
    return std::nullopt;
  }
  const std::string name = thumbprint + suffix;
  bool was_there = false;
  {
    FolderLock lock(fd_.get());
    if (!lock.locked()) return std::nullopt;
    struct stat st;
    was_there = lstat(PathOf(name).c_str(), &st) == 0;
    if (!AtomicFile::ReplaceWithMode(PathOf(name), der, file_mode_, AtomicFile::kDefaultGroup)) {
      return std::nullopt;
    }
    // A replaced item keeps its place.
    std::vector<std::string> index = LiveIndex();
    if (std::find(index.begin(), index.end(), name) == index.end()) index.push_back(name);
    if (!WriteIndex(index)) return std::nullopt;
  }
  if (machine_root_ && suffix == kCertSuffix && !SystemTrustAnchors::Place(thumbprint, der)) {
    // A root the system does not trust is not kept in the store either.
    const uint32_t code = GetLastError();
    if (!was_there) {
      FolderLock lock(fd_.get());
      if (lock.locked() && unlink(PathOf(name).c_str()) == 0) WriteIndex(LiveIndex());
    }
    SetLastError(code);
    return std::nullopt;
  }
  return thumbprint;
}

bool CertStoreDir::Delete(const std::string& thumbprint, const std::string& suffix) {
  if (!IsThumbprint(thumbprint)) return FailWith(ERROR_FILE_NOT_FOUND);
  {
    FolderLock lock(fd_.get());
    if (!lock.locked()) return false;
    if (unlink(PathOf(thumbprint + suffix).c_str()) != 0) return Fail(errno);
    if (suffix == kCertSuffix) unlink(PathOf(thumbprint + kPropSuffix).c_str());
    // The item is gone whatever the index says: a stale name is skipped.
    WriteIndex(LiveIndex());
  }
  if (machine_root_ && suffix == kCertSuffix) return SystemTrustAnchors::Remove(thumbprint);
  return true;
}

std::vector<CertStoreDir::Item> CertStoreDir::Certificates() const { return List(kCertSuffix); }

std::optional<std::string> CertStoreDir::FindCertificate(const std::string& thumbprint) const {
  if (!IsThumbprint(thumbprint)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  return ReadFile(PathOf(thumbprint + kCertSuffix));
}

std::optional<std::string> CertStoreDir::AddCertificate(std::string_view der) {
  return Add(der, kCertSuffix);
}

bool CertStoreDir::DeleteCertificate(const std::string& thumbprint) {
  return Delete(thumbprint, kCertSuffix);
}

bool CertStoreDir::SetKeyProvInfo(const std::string& thumbprint, const KeyProvInfo& info) {
  if (!IsThumbprint(thumbprint)) return FailWith(ERROR_FILE_NOT_FOUND);
  FolderLock lock(fd_.get());
  if (!lock.locked()) return false;
  if (!IsRegularFile(PathOf(thumbprint + kCertSuffix))) return FailWith(ERROR_FILE_NOT_FOUND);
  return AtomicFile::ReplaceWithMode(PathOf(thumbprint + kPropSuffix), PropText(info), file_mode_,
                                     AtomicFile::kDefaultGroup);
}

std::optional<CertStoreDir::KeyProvInfo> CertStoreDir::GetKeyProvInfo(
    const std::string& thumbprint) const {
  if (!IsThumbprint(thumbprint)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  std::optional<std::string> text = ReadFile(PathOf(thumbprint + kPropSuffix));
  if (!text) return std::nullopt;
  std::optional<KeyProvInfo> info = ParseProp(*text);
  if (!info) SetLastError(ERROR_INVALID_DATA);
  return info;
}

std::vector<CertStoreDir::Item> CertStoreDir::Crls() const { return List(kCrlSuffix); }

std::optional<std::string> CertStoreDir::AddCrl(std::string_view der) {
  return Add(der, kCrlSuffix);
}

bool CertStoreDir::DeleteCrl(const std::string& thumbprint) {
  return Delete(thumbprint, kCrlSuffix);
}

bool CertStoreDir::DeleteKeyContainer(Location location, const std::string& name) {
  if (name.empty()) return FailWith(ERROR_INVALID_PARAMETER);
  const bool removed = unlink(KeyPath(location, name).c_str()) == 0;
  const int err = errno;
  const bool legacy_removed = unlink(LegacyKeyPath(location, name).c_str()) == 0;
  return removed || legacy_removed || Fail(err);
}

ScopedFd CertStoreDir::CreateKeyContainer(Location location, const std::string& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ScopedFd();
  }
  if (!MakeKeysFolder(location)) return ScopedFd();
  // A container of an earlier release holds the name too.
  if (Exists(LegacyKeyPath(location, name))) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return ScopedFd();
  }
  ScopedFd fd(open(KeyPath(location, name).c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode));
  if (!fd.valid()) SetLastErrorFromErrno(errno);
  return fd;
}

bool CertStoreDir::ImportKey(const ScopedFd& container, std::string_view pem) {
  if (!container.valid() || pem.empty()) return FailWith(ERROR_INVALID_PARAMETER);
  while (!pem.empty()) {
    const ssize_t written = write(container.get(), pem.data(), pem.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    pem.remove_prefix(static_cast<size_t>(written));
  }
  return fsync(container.get()) == 0 || Fail(errno);
}

std::optional<std::string> CertStoreDir::ReadKeyContainer(Location location,
                                                          const std::string& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  std::optional<std::string> pem = ReadFile(KeyPath(location, name));
  if (!pem && GetLastError() == ERROR_FILE_NOT_FOUND) pem = ReadFile(LegacyKeyPath(location, name));
  if (pem && pem->empty()) {
    SetLastError(ERROR_INVALID_DATA);
    return std::nullopt;
  }
  return pem;
}

bool CertStoreDir::MakeUserScope(const UserToken& user) {
  const std::string stores = CertStoresFolder();
  if (!MakeFolders(stores, kSharedFolderMode)) return false;
  ScopedFd parent(open(stores.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!parent.valid()) return Fail(errno);
  const std::string name = UserScopeName(user.uid);
  if (mkdirat(parent.get(), name.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
    return Fail(errno);
  }
  // Never through a link: what lies there must be the scope itself.
  ScopedFd scope(
      openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!scope.valid()) return Fail(errno);
  struct stat info;
  if (fstat(scope.get(), &info) != 0) return Fail(errno);
  if ((info.st_uid != user.uid || info.st_gid != user.gid) &&
      fchown(scope.get(), user.uid, user.gid) != 0) {
    return Fail(errno);
  }
  if ((info.st_mode & 07777) != kPrivateFolderMode &&
      fchmod(scope.get(), kPrivateFolderMode) != 0) {
    return Fail(errno);
  }
  return true;
}

std::vector<uid_t> CertStoreDir::UserScopes() {
  std::vector<uid_t> uids;
  DIR* dir = opendir(CertStoresFolder().c_str());
  if (dir == nullptr) return uids;
  const std::string prefix = kUserScopePrefix;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    const bool numeric =
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits.size() > 10 || !numeric) continue;
    const unsigned long long uid = std::stoull(digits);
    if (uid < static_cast<uid_t>(-1)) uids.push_back(static_cast<uid_t>(uid));
  }
  closedir(dir);
  std::sort(uids.begin(), uids.end());
  return uids;
}

CertStoreDir::FileRemoval CertStoreDir::DeleteUserCertificateFile(uid_t uid,
                                                                  const std::string& store,
                                                                  const std::string& thumbprint,
                                                                  std::string* path) {
  const std::optional<std::string> store_name = CanonicalStoreName(store);
  std::string lower;
  for (char c : thumbprint) lower.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c);
  if (!store_name || lower.empty() || !std::all_of(lower.begin(), lower.end(), IsLowerHex)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FileRemoval::kNotFound;
  }
  const std::string stores = CertStoresFolder();
  const std::string scope = UserScopeName(uid);
  const std::string name = lower + kCertSuffix;
  if (path != nullptr) *path = stores + "/" + scope + "/" + *store_name + "/" + name;

  constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  ScopedFd stores_fd(open(stores.c_str(), kFolderFlags));
  ScopedFd scope_fd(stores_fd.valid() ? openat(stores_fd.get(), scope.c_str(), kFolderFlags) : -1);
  ScopedFd store_fd(scope_fd.valid() ? openat(scope_fd.get(), store_name->c_str(), kFolderFlags)
                                     : -1);
  struct stat info;
  if (!store_fd.valid() || fstatat(store_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FileRemoval::kNotFound;
  }
  if (unlinkat(store_fd.get(), name.c_str(), 0) != 0) {
    SetLastErrorFromErrno(errno);
    return FileRemoval::kFailed;
  }
  const std::string prop = lower + kPropSuffix;
  if (fstatat(store_fd.get(), prop.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(info.st_mode)) {
    unlinkat(store_fd.get(), prop.c_str(), 0);
  }
  return FileRemoval::kRemoved;
}
