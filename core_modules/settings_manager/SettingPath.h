// A setting's address: [owner "::"] key {"." key}.
//
// Without an owner the setting belongs to the requester, the module that
// sent the command. The owner names the settings file, so an owner that
// could leave the settings folder ("." or "..", or one holding "/", "\" or
// a control character) makes the path invalid. The empty owner ("::key")
// is valid; its settings id is empty.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace korva {

class SettingPath {
 public:
  explicit SettingPath(std::string requester) : requester_(std::move(requester)) {}

  // True with owner and keys set; false with both cleared when the text is
  // empty, holds "::" more than once, has no key or names an unsafe owner.
  bool Parse(const std::string& text);

  const std::string& owner() const { return owner_; }
  const std::vector<std::string>& keys() const { return keys_; }

  // "<owner>::<key>.<key>..."; empty when the owner is empty or there is no
  // key.
  std::string GetSettingId() const;

  // The id and the ids of the settings that enclose it, innermost first:
  // "S::a.b.c", "S::a.b", "S::a". A "." in the owner splits there too.
  static std::vector<std::string> EnclosingIds(const std::string& setting_id);

  // Whether `owner` can name a file in the settings folder.
  static bool IsSafeOwner(const std::string& owner);

 private:
  std::string requester_;
  std::string owner_;
  std::vector<std::string> keys_;
};

}  // namespace korva
