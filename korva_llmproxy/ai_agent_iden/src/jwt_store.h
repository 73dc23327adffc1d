// The identity store: one JSON file per agent type, "<key>.json" in the
// folder "identities" of the storage folder. The folder is made 0700 and
// each record 0600 (they hold bearer tokens); a record is replaced whole,
// so a save cut short leaves the previous record.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "identity_error.h"
#include "models.h"

namespace korva::ai_agent_iden::jwt_store {

class JwtStore {
 public:
  // Computes the folder only; nothing is touched.
  explicit JwtStore(const std::string& storage_dir);

  const std::string& directory() const { return directory_; }

  // Writes the record under `key` and a line about it to standard error.
  IdentityResult<std::monostate> save_record(const std::string& key,
                                             const IdentityRecord& record) const;
  // The record under `key`; none when there is no file.
  IdentityResult<std::optional<IdentityRecord>> load_record(const std::string& key) const;
  // Every readable record, by key; broken or foreign files are skipped.
  IdentityResult<std::map<std::string, IdentityRecord>> load_records() const;

 private:
  std::string path_of(const std::string& key) const;

  std::string directory_;
};

}  // namespace korva::ai_agent_iden::jwt_store
