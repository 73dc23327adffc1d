#include "jwt_store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "korva/utf8.h"
#include "platform/AtomicFile.h"
#include "platform/LastError.h"

namespace korva::ai_agent_iden::jwt_store {
namespace {

IdentityError io(std::string text) { return {IdentityError::Kind::kIo, std::move(text)}; }

// A key must name a file directly inside the store folder: no separator,
// no drive colon, and no NUL (which would cut the name).
std::optional<IdentityError> refused_key(const std::string& key) {
  if (key.find_first_of(std::string("\\/:\0", 4)) == std::string::npos) return std::nullopt;
  return io("invalid agent type key '" + to_utf8_lossy(key) + "'");
}

// The store folder and its missing parents; the folder itself 0700.
std::optional<IdentityError> make_directory(const std::string& directory) {
  const std::filesystem::path path(directory);
  std::error_code error;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  if (error) return io(path.parent_path().string() + ": " + error.message());
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return io(directory + ": " + ErrnoText(errno));
  }
  struct stat st;
  if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return io(directory + ": not a directory");
  }
  return std::nullopt;
}

}  // namespace

JwtStore::JwtStore(const std::string& storage_dir)
    : directory_(storage_dir.empty() ? "identities"
                                     : (std::filesystem::path(storage_dir) / "identities").string()) {}

std::string JwtStore::path_of(const std::string& key) const {
  return (std::filesystem::path(directory_) / (key + ".json")).string();
}

IdentityResult<std::monostate> JwtStore::save_record(const std::string& key,
                                                     const IdentityRecord& record) const {
  if (auto refused = refused_key(key)) return *refused;
  if (auto error = make_directory(directory_)) return *error;
  const std::string path = path_of(key);
  std::string json_error;
  const std::string text = record_to_json(record, &json_error);
  if (!json_error.empty()) return IdentityError{IdentityError::Kind::kJson, json_error};
  if (!AtomicFile::ReplaceWithMode(path, text, 0600, AtomicFile::kDefaultGroup)) {
    return io(path + ": " + ErrnoText(errno));
  }
  std::fprintf(stderr, "Saved identity record for agent type '%s' to %s\n", key.c_str(),
               path.c_str());
  return std::monostate{};
}

IdentityResult<std::optional<IdentityRecord>> JwtStore::load_record(const std::string& key) const {
  if (auto refused = refused_key(key)) return *refused;
  const std::string path = path_of(key);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<IdentityRecord>();
    return io(path + ": " + ErrnoText(errno));
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  if (!in || !(content << in.rdbuf()) || in.bad()) return io(path + ": cannot be read");
  const std::string text = content.str();
  if (!is_valid_utf8(text)) return io(path + ": stream did not contain valid UTF-8");
  auto record = record_from_json(text);
  if (auto* error = std::get_if<std::string>(&record)) {
    return IdentityError{IdentityError::Kind::kJson, path + ": " + *error};
  }
  return std::optional<IdentityRecord>(std::get<IdentityRecord>(record));
}

IdentityResult<std::map<std::string, IdentityRecord>> JwtStore::load_records() const {
  std::map<std::string, IdentityRecord> records;
  DIR* dir = opendir(directory_.c_str());
  if (dir == nullptr) {
    if (errno == ENOENT) return records;
    return io(directory_ + ": " + ErrnoText(errno));
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    const std::string stem = name.substr(0, name.size() - 5);
    const std::string key = is_valid_utf8(stem) ? stem : "unknown";
    auto loaded = load_record(key);
    if (auto* record = std::get_if<std::optional<IdentityRecord>>(&loaded); record && *record) {
      records[key] = **record;
    } else if (auto* error = std::get_if<IdentityError>(&loaded)) {
      // Treated as absent: the agent type registers again.
      std::fprintf(stderr, "Ignoring unreadable identity record (%s)\n",
                   error->display().c_str());
    }
  }
  const int listing_error = errno;
  closedir(dir);
  if (listing_error != 0) return io(directory_ + ": " + ErrnoText(listing_error));
  return records;
}

}  // namespace korva::ai_agent_iden::jwt_store
