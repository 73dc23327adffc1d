#include "platform/RegistryStore.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/AccountSid.h"
#include "platform/AtomicFile.h"
#include "platform/LastError.h"
#include "platform/RegistryHiveFile.h"
#include "platform/RegistryHiveFormat.h"
#include "platform/RegistryKeyNode.h"
#include "platform/RuntimeFolders.h"
#include "platform/SystemRegistryValues.h"

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kSavedHiveMode = 0600;
constexpr REGSAM kWriteRights =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
// The predefined roots carry every right; the file system still decides.
constexpr REGSAM kAllRights = 0xFFFFFFFF;
// The value of a loaded hive's record that holds the path of its file.
constexpr char16_t kSourceValue[] = u"Source";

enum class HiveKind { kMachine, kUser, kLoaded };

struct HiveRef {
  HiveKind kind = HiveKind::kMachine;
  std::string folder;   // the hive's folder in the store
  std::u16string name;  // the key name of its root; empty for the machine hive
};

struct KeyLocation {
  HKEY root = nullptr;               // HKEY_LOCAL_MACHINE or HKEY_USERS
  std::optional<HiveRef> hive;       // none: HKEY_USERS itself, which holds only hives
  std::vector<std::u16string> path;  // key names below the hive's root
};

struct OpenedKey {
  KeyLocation location;
  REGSAM access = 0;
};

std::string StoreFolder() { return RuntimeFolders::StateDir() + "/registry"; }

// The folder name that stands for a key name: the SHA-256 of its folded
// UTF-16LE form, in hex.
std::string NameId(std::u16string_view name) {
  std::string bytes;
  for (char16_t unit : FoldRegistryName(name)) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned int i = 0; i < length; ++i) {
    id.push_back(kHex[digest[i] >> 4]);
    id.push_back(kHex[digest[i] & 0xF]);
  }
  return id;
}

HiveRef MachineHive() { return {HiveKind::kMachine, StoreFolder() + "/machine", u""}; }

HiveRef UserHive(std::u16string_view name) {
  return {HiveKind::kUser, StoreFolder() + "/users/" + NameId(name), std::u16string(name)};
}

std::string LoadedFolder(HKEY root) {
  return StoreFolder() + (root == HKEY_LOCAL_MACHINE ? "/loaded/HKLM" : "/loaded/HKU");
}

HiveRef LoadedHive(HKEY root, std::u16string_view name) {
  return {HiveKind::kLoaded, LoadedFolder(root) + "/" + NameId(name), std::u16string(name)};
}

std::string LockPath(const HiveRef& hive) { return hive.folder + "/lock"; }
std::string RecordPath(const HiveRef& hive) { return hive.folder + "/record"; }

// The key name and file of a loaded hive, from its record.
uint32_t ReadRecord(const HiveRef& hive, std::u16string* name, std::string* file) {
  RegistryKeyNode record;
  uint32_t status = RegistryHiveFile::ReadTree(RecordPath(hive), &record);
  if (status != ERROR_SUCCESS) return status;
  const RegistryValue* source = record.FindValue(kSourceValue);
  if (source == nullptr) return ERROR_BADDB;
  *name = record.name();
  *file = source->data;
  return ERROR_SUCCESS;
}

// True unless the path is plainly missing (an unreadable one counts as there).
bool PathPresent(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool HiveExists(const HiveRef& hive) {
  switch (hive.kind) {
    case HiveKind::kMachine:
      return true;
    case HiveKind::kUser:
      return RegistryNamesEqual(hive.name, RegistryStore::CurrentUserSid()) ||
             PathPresent(hive.folder + "/tree");
    case HiveKind::kLoaded: {
      std::u16string name;
      std::string file;
      return ReadRecord(hive, &name, &file) == ERROR_SUCCESS;
    }
  }
  return false;
}

uint32_t HiveFileOf(const HiveRef& hive, std::string* tree_path) {
  if (hive.kind != HiveKind::kLoaded) {
    *tree_path = hive.folder + "/tree";
    return ERROR_SUCCESS;
  }
  std::u16string name;
  uint32_t status = ReadRecord(hive, &name, tree_path);
  return status == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : status;
}

// Makes every missing folder of `folder`, each with kFolderMode whatever the
// umask, so that every user may read the store.
uint32_t MakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string level = folder.substr(0, slash);
    if (mkdir(level.c_str(), kFolderMode) == 0) {
      chmod(level.c_str(), kFolderMode);
    } else if (errno != EEXIST) {
      return WinErrorFromErrno(errno);
    }
    if (slash == std::string::npos) return ERROR_SUCCESS;
  }
}

// The store's own trees are set aside when broken; a loaded hive's file is
// its loader's and is only refused.
RegistryHiveFile::Broken BrokenPolicy(const HiveRef& hive) {
  return hive.kind == HiveKind::kLoaded ? RegistryHiveFile::Broken::kRefuse
                                        : RegistryHiveFile::Broken::kSetAside;
}

uint32_t ReadHive(const HiveRef& hive, RegistryKeyNode* tree) {
  std::string tree_path;
  uint32_t status = HiveFileOf(hive, &tree_path);
  if (status != ERROR_SUCCESS) return status;
  return RegistryHiveFile(tree_path, LockPath(hive), BrokenPolicy(hive)).Read(hive.name, tree);
}

uint32_t UpdateHive(const HiveRef& hive, const RegistryHiveFile::Change& change) {
  std::string tree_path;
  uint32_t status = HiveFileOf(hive, &tree_path);
  if (status == ERROR_SUCCESS && hive.kind != HiveKind::kLoaded) status = MakeFolders(hive.folder);
  if (status != ERROR_SUCCESS) return status;
  return RegistryHiveFile(tree_path, LockPath(hive), BrokenPolicy(hive))
      .Update(hive.name, kFileMode, change);
}

bool MayWriteHive(const std::optional<HiveRef>& hive) {
  // Writing below HKEY_USERS itself means making hives.
  if (!hive) return RegistryHiveFile::MayWriteIn(StoreFolder() + "/users");
  std::string tree_path;
  return HiveFileOf(*hive, &tree_path) == ERROR_SUCCESS &&
         RegistryHiveFile(tree_path, LockPath(*hive)).MayWrite();
}

// The top of a root: HKEY_USERS itself, or the root key of the machine
// hive. Its subkeys include the hives attached to the root.
bool AtTop(const KeyLocation& location) {
  return !location.hive || (location.hive->kind == HiveKind::kMachine && location.path.empty());
}

// Where the key `sub` below `base` lives. A first name below the top of a
// root may select a loaded hive, and below HKEY_USERS a user's hive.
uint32_t Locate(const KeyLocation& base, std::u16string_view sub, KeyLocation* out) {
  std::optional<std::vector<std::u16string>> names = SplitRegistryPath(sub);
  if (!names) return ERROR_BAD_PATHNAME;
  *out = base;
  if (names->empty()) return ERROR_SUCCESS;
  if (AtTop(base)) {
    HiveRef loaded = LoadedHive(base.root, names->front());
    std::string file;
    if (ReadRecord(loaded, &loaded.name, &file) == ERROR_SUCCESS) {
      out->hive = std::move(loaded);
      out->path.assign(names->begin() + 1, names->end());
      return ERROR_SUCCESS;
    }
    if (base.root == HKEY_USERS) {
      out->hive = UserHive(names->front());
      out->path.assign(names->begin() + 1, names->end());
      return ERROR_SUCCESS;
    }
  }
  out->path.insert(out->path.end(), names->begin(), names->end());
  return ERROR_SUCCESS;
}

KeyLocation TopOf(HKEY root) {
  if (root == HKEY_USERS) return {HKEY_USERS, std::nullopt, {}};
  return {HKEY_LOCAL_MACHINE, MachineHive(), {}};
}

class HandleTable {
 public:
  HKEY Add(OpenedKey key) {
    std::lock_guard<std::mutex> lock(mutex_);
    uintptr_t value = next_++;
    keys_.emplace(value, std::move(key));
    return reinterpret_cast<HKEY>(value);
  }
  bool Find(HKEY handle, OpenedKey* key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = keys_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == keys_.end()) return false;
    *key = it->second;
    return true;
  }
  bool Remove(HKEY handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keys_.erase(reinterpret_cast<uintptr_t>(handle)) != 1) return false;
    // With its last key the table gives its buckets back: nothing of it
    // stays on the heap once every handle is closed.
    if (keys_.empty()) std::unordered_map<uintptr_t, OpenedKey>().swap(keys_);
    return true;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<uintptr_t, OpenedKey> keys_;
  uintptr_t next_ = 1;
};

HandleTable& Handles() {
  // Never destroyed: handles may be used until exit. In the image's own
  // storage, not on the heap, so that a module library's table goes with
  // the library when it is closed.
  alignas(HandleTable) static unsigned char storage[sizeof(HandleTable)];
  static HandleTable* table = new (storage) HandleTable();
  return *table;
}

bool Resolve(HKEY key, OpenedKey* opened) {
  opened->access = kAllRights;
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_USERS) {
    opened->location = TopOf(key);
    return true;
  }
  if (key == HKEY_CURRENT_USER) {
    opened->location = {HKEY_USERS, UserHive(RegistryStore::CurrentUserSid()), {}};
    return true;
  }
  return Handles().Find(key, opened);
}

// Which of the values the system answers for a read shows: those of the
// key read, or those of every key below it too (a saved key).
enum class SystemValues { kOfKey, kOfSubtree };

// The key at `location`, read afresh into `tree`; ERROR_FILE_NOT_FOUND
// when it does not exist. HKEY_USERS itself reads as an empty key. The
// machine hive shows the keys and values of SystemRegistryValues.
uint32_t ReadKey(const KeyLocation& location, RegistryKeyNode* tree, const RegistryKeyNode** node,
                 SystemValues system_values = SystemValues::kOfKey) {
  if (!location.hive) {
    *tree = RegistryKeyNode();
    *node = tree;
    return ERROR_SUCCESS;
  }
  if (!HiveExists(*location.hive)) return ERROR_FILE_NOT_FOUND;
  uint32_t status = ReadHive(*location.hive, tree);
  if (status != ERROR_SUCCESS) return status;
  if (location.hive->kind == HiveKind::kMachine) {
    SystemRegistryValues::Overlay(location.path, system_values == SystemValues::kOfSubtree, tree);
  }
  *node = tree->Find(location.path);
  return *node != nullptr ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// The key behind a handle that must carry the rights `needed`.
uint32_t ReadOpenedKey(HKEY key, REGSAM needed, OpenedKey* opened, RegistryKeyNode* tree,
                       const RegistryKeyNode** node,
                       SystemValues system_values = SystemValues::kOfKey) {
  if (!Resolve(key, opened)) return ERROR_INVALID_HANDLE;
  if ((opened->access & needed) != needed) return ERROR_ACCESS_DENIED;
  uint32_t status = ReadKey(opened->location, tree, node, system_values);
  return status == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : status;
}

using KeyChange = std::function<uint32_t(RegistryKeyNode& key, bool& changed)>;

// Changes the key behind a handle that must carry the rights `needed`.
uint32_t UpdateOpenedKey(HKEY key, REGSAM needed, const KeyChange& change) {
  OpenedKey opened;
  if (!Resolve(key, &opened)) return ERROR_INVALID_HANDLE;
  if ((opened.access & needed) != needed) return ERROR_ACCESS_DENIED;
  const KeyLocation& location = opened.location;
  if (!location.hive) return ERROR_ACCESS_DENIED;  // HKEY_USERS holds only hives
  if (!HiveExists(*location.hive)) return ERROR_KEY_DELETED;
  return UpdateHive(*location.hive, [&](RegistryKeyNode& tree, bool& changed) {
    RegistryKeyNode* node = tree.Find(location.path);
    if (node == nullptr && location.hive->kind == HiveKind::kMachine &&
        SystemRegistryValues::Holds(location.path)) {
      // A key the system answers for is stored once something is written to it.
      bool created = false;
      node = &tree;
      for (const std::u16string& name : location.path) node = &node->AddSubkey(name, &created);
    }
    return node != nullptr ? change(*node, changed) : ERROR_KEY_DELETED;
  });
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> entries;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return entries;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      entries.emplace_back(entry->d_name);
    }
  }
  closedir(dir);
  return entries;
}

// The names of the hives attached to the top of a root.
std::vector<std::u16string> HiveNames(HKEY root) {
  std::vector<std::u16string> names;
  for (const std::string& id : FolderEntries(LoadedFolder(root))) {
    std::u16string name;
    std::string file;
    if (ReadRecord({HiveKind::kLoaded, LoadedFolder(root) + "/" + id, u""}, &name, &file) ==
        ERROR_SUCCESS) {
      names.push_back(std::move(name));
    }
  }
  if (root != HKEY_USERS) return names;
  names.push_back(RegistryStore::CurrentUserSid());
  const std::string users = StoreFolder() + "/users/";
  for (const std::string& id : FolderEntries(users)) {
    RegistryKeyNode tree;
    if (RegistryHiveFile::ReadTree(users + id + "/tree", &tree) == ERROR_SUCCESS) {
      names.push_back(tree.name());
    }
  }
  return names;
}

// The names of the subkeys of `node` at `location`, in enumeration order.
std::vector<std::u16string> SubkeyNames(const KeyLocation& location, const RegistryKeyNode& node) {
  std::vector<std::u16string> names;
  for (const RegistryKeyNode& subkey : node.subkeys()) names.push_back(subkey.name());
  if (!AtTop(location)) return names;
  for (std::u16string& name : HiveNames(location.root)) names.push_back(std::move(name));
  std::vector<std::pair<std::u16string, std::u16string>> sorted;
  for (std::u16string& name : names) sorted.emplace_back(FoldRegistryName(name), std::move(name));
  std::sort(sorted.begin(), sorted.end());
  names.clear();
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i == 0 || sorted[i].first != sorted[i - 1].first) names.push_back(sorted[i].second);
  }
  return names;
}

// Hands out `bytes` the way the registry calls do.
uint32_t CopyOut(std::string_view bytes, uint8_t* data, uint32_t* data_bytes) {
  const auto size = static_cast<uint32_t>(bytes.size());
  if (data == nullptr) {
    if (data_bytes != nullptr) *data_bytes = size;
    return ERROR_SUCCESS;
  }
  if (data_bytes == nullptr) return ERROR_INVALID_PARAMETER;
  if (size > *data_bytes) {
    *data_bytes = size;
    return ERROR_MORE_DATA;
  }
  if (size > 0) std::memcpy(data, bytes.data(), size);
  *data_bytes = size;
  return ERROR_SUCCESS;
}

uint32_t CopyName(const std::u16string& name, char16_t* out, uint32_t* units) {
  if (out == nullptr || units == nullptr) return ERROR_INVALID_PARAMETER;
  if (name.size() >= *units) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = u'\0';
  *units = static_cast<uint32_t>(name.size());
  return ERROR_SUCCESS;
}

// The RRF_RT_ bit of a value type; 0 for types only RRF_RT_ANY admits.
uint32_t TypeFlag(uint32_t type) {
  switch (type) {
    case REG_NONE:
      return RRF_RT_REG_NONE;
    case REG_SZ:
      return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ:
      return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY:
      return RRF_RT_REG_BINARY;
    case REG_DWORD:
      return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ:
      return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD:
      return RRF_RT_REG_QWORD;
    default:
      return 0;
  }
}

// Text data with the terminator GetValue promises: one zero unit after a
// text, two after a list of texts.
std::string Terminated(const RegistryValue& value) {
  std::string bytes = value.data;
  if (value.type != REG_SZ && value.type != REG_EXPAND_SZ && value.type != REG_MULTI_SZ) {
    return bytes;
  }
  if (bytes.size() % 2 != 0) bytes.push_back('\0');
  auto ends_with_zero_unit = [&](size_t units_from_end) {
    const size_t at = bytes.size() - 2 * units_from_end;
    return bytes[at] == '\0' && bytes[at + 1] == '\0';
  };
  if (bytes.size() < 2 || !ends_with_zero_unit(1)) bytes.append(2, '\0');
  if (value.type == REG_MULTI_SZ && bytes.size() > 2 && !ends_with_zero_unit(2)) {
    bytes.append(2, '\0');
  }
  return bytes;
}

uint32_t ReadValueForGet(HKEY key, std::u16string_view sub, std::u16string_view name,
                         uint32_t flags, uint32_t* type, void* data, uint32_t* data_bytes) {
  OpenedKey base;
  if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
  if (sub.empty() && (base.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  KeyLocation location;
  uint32_t status = Locate(base.location, sub, &location);
  RegistryKeyNode tree;
  const RegistryKeyNode* node = nullptr;
  if (status == ERROR_SUCCESS) status = ReadKey(location, &tree, &node);
  if (status != ERROR_SUCCESS) return status;
  const RegistryValue* value = node->FindValue(name);
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;

  const uint32_t allowed = flags & RRF_RT_ANY;
  if (allowed != RRF_RT_ANY && (allowed & TypeFlag(value->type)) == 0) {
    return ERROR_UNSUPPORTED_TYPE;
  }
  if (value->type == REG_EXPAND_SZ && (flags & RRF_NOEXPAND) == 0) return ERROR_NOT_SUPPORTED;
  const size_t size = value->data.size();
  if ((value->type == REG_DWORD && size != 4) || (value->type == REG_QWORD && size != 8) ||
      (value->type == REG_BINARY && allowed == RRF_RT_DWORD && size != 4) ||
      (value->type == REG_BINARY && allowed == RRF_RT_QWORD && size != 8)) {
    return ERROR_DATATYPE_MISMATCH;
  }
  if (type != nullptr) *type = value->type;
  return CopyOut(Terminated(*value), static_cast<uint8_t*>(data), data_bytes);
}

// Whether `name` can be a hive attached to `root`: one key name directly
// under HKEY_LOCAL_MACHINE or HKEY_USERS.
bool CanAttachHive(HKEY root, std::u16string_view name) {
  if (root != HKEY_LOCAL_MACHINE && root != HKEY_USERS) return false;
  std::optional<std::vector<std::u16string>> names = SplitRegistryPath(name);
  return names && names->size() == 1;
}

// ERROR_SUCCESS when the top of `root` has a key `name`, loaded hives and
// users' hives included; ERROR_FILE_NOT_FOUND when it has none.
uint32_t TopKeyExists(HKEY root, std::u16string_view name) {
  KeyLocation location;
  uint32_t status = Locate(TopOf(root), name, &location);
  RegistryKeyNode tree;
  const RegistryKeyNode* node = nullptr;
  return status == ERROR_SUCCESS ? ReadKey(location, &tree, &node) : status;
}

}  // namespace

std::u16string RegistryStore::CurrentUserSid() {
  const std::string sid = AccountSid{geteuid()}.ToString();
  return std::u16string(sid.begin(), sid.end());
}

uint32_t RegistryStore::OpenKey(HKEY key, std::u16string_view sub, REGSAM access, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  OpenedKey base;
  if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
  KeyLocation location;
  uint32_t status = Locate(base.location, sub, &location);
  RegistryKeyNode tree;
  const RegistryKeyNode* node = nullptr;
  if (status == ERROR_SUCCESS) status = ReadKey(location, &tree, &node);
  if (status != ERROR_SUCCESS) return status;
  if ((access & kWriteRights) != 0 && !MayWriteHive(location.hive)) return ERROR_ACCESS_DENIED;
  *result = Handles().Add({std::move(location), access});
  return ERROR_SUCCESS;
}

uint32_t RegistryStore::CreateKey(HKEY key, std::u16string_view sub, REGSAM access, HKEY* result,
                                  uint32_t* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  OpenedKey base;
  if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
  KeyLocation location;
  uint32_t status = Locate(base.location, sub, &location);
  if (status != ERROR_SUCCESS) return status;

  RegistryKeyNode tree;
  const RegistryKeyNode* node = nullptr;
  status = ReadKey(location, &tree, &node);
  if (status == ERROR_SUCCESS) {
    if ((access & kWriteRights) != 0 && !MayWriteHive(location.hive)) return ERROR_ACCESS_DENIED;
    if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
    *result = Handles().Add({std::move(location), access});
    return ERROR_SUCCESS;
  }
  if (status != ERROR_FILE_NOT_FOUND) return status;
  if ((base.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;

  // A missing key always lies in a hive: HKEY_USERS itself exists.
  const bool new_hive = !HiveExists(*location.hive);
  bool created = false;
  status = UpdateHive(*location.hive, [&](RegistryKeyNode& root, bool& changed) {
    RegistryKeyNode* at = &root;
    for (const std::u16string& name : location.path) {
      bool added = false;
      at = &at->AddSubkey(name, &added);
      created = created || added;
    }
    changed = created || new_hive;
    return ERROR_SUCCESS;
  });
  if (status != ERROR_SUCCESS) return status;
  if (disposition != nullptr) {
    *disposition = created || new_hive ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  *result = Handles().Add({std::move(location), access});
  return ERROR_SUCCESS;
}

uint32_t RegistryStore::CloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_USERS || key == HKEY_CURRENT_USER) {
    return ERROR_SUCCESS;
  }
  return Handles().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

uint32_t RegistryStore::QueryInfoKey(HKEY key, KeyInfo* info) {
  if (info == nullptr) return ERROR_INVALID_PARAMETER;
  OpenedKey opened;
  RegistryKeyNode tree;
  const RegistryKeyNode* node = nullptr;
  uint32_t status = ReadOpenedKey(key, KEY_QUERY_VALUE, &opened, &tree, &node);
  if (status != ERROR_SUCCESS) return status;
  *info = KeyInfo();
  const std::vector<std::u16string> subkeys = SubkeyNames(opened.location, *node);
  info->subkeys = static_cast<uint32_t>(subkeys.size());
  for (const std::u16string& name : subkeys) {
    info->max_subkey_name = std::max(info->max_subkey_name, static_cast<uint32_t>(name.size()));
  }
  info->values = static_cast<uint32_t>(node->values().size());
  for (const RegistryValue& value : node->values()) {
    info->max_value_name = std::max(info->max_value_name, static_cast<uint32_t>(value.name.size()));
    info->max_value_data = std::max(info->max_value_data, static_cast<uint32_t>(value.data.size()));
  }
  return ERROR_SUCCESS;
}

uint32_t RegistryStore::EnumKey(HKEY key, uint32_t index, char16_t* name, uint32_t* name_units) {
  OpenedKey opened;
  RegistryKeyNode tree;
  const RegistryKeyNode* node = nullptr;
  uint32_t status = ReadOpenedKey(key, KEY_ENUMERATE_SUB_KEYS, &opened, &tree, &node);
  if (status != ERROR_SUCCESS) return status;
  const std::vector<std::u16string> subkeys = SubkeyNames(opened.location, *node);
  if (index >= subkeys.size()) return ERROR_NO_MORE_ITEMS;
  return CopyName(subkeys[index], name, name_units);
}

uint32_t RegistryStore::EnumValue(HKEY key, uint32_t index, char16_t* name, uint32_t* name_units,
                                  uint32_t* type, uint8_t* data, uint32_t* data_bytes) {
  OpenedKey opened;
  RegistryKeyNode tree;
  const RegistryKeyNode* node = nullptr;
  uint32_t status = ReadOpenedKey(key, KEY_QUERY_VALUE, &opened, &tree, &node);
  if (status != ERROR_SUCCESS) return status;
  if (index >= node->values().size()) return ERROR_NO_MORE_ITEMS;
  const RegistryValue& value = node->values()[index];
  status = CopyName(value.name, name, name_units);
  if (status != ERROR_SUCCESS) return status;
  if (type != nullptr) *type = value.type;
  return CopyOut(value.data, data, data_bytes);
}

uint32_t RegistryStore::QueryValue(HKEY key, std::u16string_view name, uint32_t* type,
                                   uint8_t* data, uint32_t* data_bytes) {
  OpenedKey opened;
  RegistryKeyNode tree;
  const RegistryKeyNode* node = nullptr;
  uint32_t status = ReadOpenedKey(key, KEY_QUERY_VALUE, &opened, &tree, &node);
  if (status != ERROR_SUCCESS) return status;
  const RegistryValue* value = node->FindValue(name);
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  if (type != nullptr) *type = value->type;
  return CopyOut(value->data, data, data_bytes);
}

uint32_t RegistryStore::GetValue(HKEY key, std::u16string_view sub, std::u16string_view name,
                                 uint32_t flags, uint32_t* type, void* data, uint32_t* data_bytes) {
  const uint32_t allowed = flags & RRF_RT_ANY;
  if (allowed == 0 || (data != nullptr && data_bytes == nullptr)) return ERROR_INVALID_PARAMETER;
  if ((allowed & RRF_RT_REG_EXPAND_SZ) != 0 && allowed != RRF_RT_ANY &&
      (flags & RRF_NOEXPAND) == 0) {
    return ERROR_INVALID_PARAMETER;
  }
  uint32_t status = ReadValueForGet(key, sub, name, flags, type, data, data_bytes);
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA && data != nullptr &&
      (flags & RRF_ZEROONFAILURE) != 0) {
    std::memset(data, 0, *data_bytes);
  }
  return status;
}

uint32_t RegistryStore::SetValue(HKEY key, std::u16string_view name, uint32_t type,
                                 const uint8_t* data, uint32_t data_bytes) {
  if (name.size() > kMaxRegistryValueName || (data == nullptr && data_bytes > 0)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::string bytes(reinterpret_cast<const char*>(data), data == nullptr ? 0 : data_bytes);
  return UpdateOpenedKey(key, KEY_SET_VALUE, [&](RegistryKeyNode& node, bool& changed) {
    node.SetValue(name, type, std::move(bytes));
    changed = true;
    return ERROR_SUCCESS;
  });
}

uint32_t RegistryStore::DeleteValue(HKEY key, std::u16string_view name) {
  OpenedKey opened;
  RegistryKeyNode tree;
  const RegistryKeyNode* node = nullptr;
  uint32_t status = ReadOpenedKey(key, KEY_SET_VALUE, &opened, &tree, &node);
  if (status != ERROR_SUCCESS) return status;
  if (node->FindValue(name) == nullptr) return ERROR_FILE_NOT_FOUND;
  return UpdateOpenedKey(key, KEY_SET_VALUE, [&](RegistryKeyNode& at, bool& changed) {
    changed = at.RemoveValue(name);
    return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

uint32_t RegistryStore::DeleteTree(HKEY key, std::u16string_view sub) {
  if (sub.empty()) {
    // The key's content goes, the key stays.
    constexpr REGSAM kNeeded = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
    OpenedKey opened;
    RegistryKeyNode tree;
    const RegistryKeyNode* node = nullptr;
    uint32_t status = ReadOpenedKey(key, kNeeded, &opened, &tree, &node);
    if (status != ERROR_SUCCESS) return status;
    if (node->values().empty() && node->subkeys().empty()) return ERROR_SUCCESS;
    return UpdateOpenedKey(key, kNeeded, [](RegistryKeyNode& at, bool& changed) {
      at.Clear();
      changed = true;
      return ERROR_SUCCESS;
    });
  }
  OpenedKey base;
  if (!Resolve(key, &base)) return ERROR_INVALID_HANDLE;
  KeyLocation location;
  uint32_t status = Locate(base.location, sub, &location);
  RegistryKeyNode tree;
  const RegistryKeyNode* node = nullptr;
  if (status == ERROR_SUCCESS) status = ReadKey(location, &tree, &node);
  if (status != ERROR_SUCCESS) return status;
  if (location.path.empty()) return ERROR_ACCESS_DENIED;  // the root of a hive
  return UpdateHive(*location.hive, [&](RegistryKeyNode& root, bool& changed) {
    std::vector<std::u16string> parent_path(location.path.begin(), location.path.end() - 1);
    RegistryKeyNode* parent = root.Find(parent_path);
    changed = parent != nullptr && parent->RemoveSubkey(location.path.back());
    return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

uint32_t RegistryStore::SaveKey(HKEY key, const std::string& file, uint32_t flags) {
  if (flags != REG_STANDARD_FORMAT && flags != REG_LATEST_FORMAT && flags != REG_NO_COMPRESSION) {
    return ERROR_INVALID_PARAMETER;
  }
  OpenedKey opened;
  RegistryKeyNode tree;
  const RegistryKeyNode* node = nullptr;
  uint32_t status = ReadOpenedKey(key, 0, &opened, &tree, &node, SystemValues::kOfSubtree);
  if (status != ERROR_SUCCESS) return status;
  const KeyLocation& location = opened.location;
  if (!location.hive) return ERROR_ACCESS_DENIED;  // HKEY_USERS is no hive
  // A loaded hive is saved under the name it was loaded as.
  const bool loaded_root = location.hive->kind == HiveKind::kLoaded && location.path.empty();
  RegistryKeyNode saved(loaded_root ? location.hive->name : node->name());
  saved.TakeContent(RegistryKeyNode(*node));
  return AtomicFile::CreateNew(file, RegistryHiveFormat::Serialize(saved), kSavedHiveMode)
             ? ERROR_SUCCESS
             : GetLastError();
}

uint32_t RegistryStore::RestoreKey(HKEY key, const std::string& file, uint32_t flags) {
  if ((flags & ~(REG_FORCE_RESTORE | REG_NO_LAZY_FLUSH)) != 0) return ERROR_INVALID_PARAMETER;
  RegistryKeyNode restored;
  uint32_t status = RegistryHiveFile::ReadTree(file, &restored);
  if (status != ERROR_SUCCESS) return status;
  return UpdateOpenedKey(key, 0, [&](RegistryKeyNode& node, bool& changed) {
    node.TakeContent(std::move(restored));
    changed = true;
    return ERROR_SUCCESS;
  });
}

uint32_t RegistryStore::LoadKey(HKEY root, std::u16string_view name, const std::string& file) {
  if (!CanAttachHive(root, name)) return ERROR_INVALID_PARAMETER;
  char* real = realpath(file.c_str(), nullptr);
  if (real == nullptr) return WinErrorFromErrno(errno);
  const std::string source(real);
  std::free(real);
  RegistryKeyNode hive;
  uint32_t status = RegistryHiveFile::ReadTree(source, &hive);
  if (status != ERROR_SUCCESS) return status;

  status = TopKeyExists(root, name);
  if (status == ERROR_SUCCESS) return ERROR_ALREADY_EXISTS;
  if (status != ERROR_FILE_NOT_FOUND) return status;
  const HiveRef loaded = LoadedHive(root, name);
  status = MakeFolders(loaded.folder);
  if (status != ERROR_SUCCESS) return status;
  RegistryHiveFile record(RecordPath(loaded), LockPath(loaded));
  return record.Update(std::u16string(name), kFileMode, [&](RegistryKeyNode& entry, bool& changed) {
    if (entry.FindValue(kSourceValue) != nullptr) return ERROR_ALREADY_EXISTS;
    entry.SetValue(kSourceValue, REG_BINARY, source);
    changed = true;
    return ERROR_SUCCESS;
  });
}

uint32_t RegistryStore::UnloadKey(HKEY root, std::u16string_view name) {
  if (!CanAttachHive(root, name)) return ERROR_INVALID_PARAMETER;
  const HiveRef loaded = LoadedHive(root, name);
  if (!HiveExists(loaded)) {
    uint32_t status = TopKeyExists(root, name);
    return status == ERROR_SUCCESS ? ERROR_INVALID_PARAMETER : status;
  }
  uint32_t status = RegistryHiveFile(RecordPath(loaded), LockPath(loaded)).Remove();
  if (status == ERROR_SUCCESS) rmdir(loaded.folder.c_str());
  return status;
}
