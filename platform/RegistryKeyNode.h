// One key of a registry hive held in memory: its name, its values and its
// subkeys.
//
// Names compare without regard to letter case and keep the case they were
// first given; a key finds a value by its folded name in one hash lookup,
// however many values it holds. Letter case is folded one UTF-16 unit at a
// time, each unit
// upper-cased as the C.UTF-8 locale maps it, so every process folds a name
// the same way. Values keep the order they were created in; subkeys are kept
// in the order of their folded names, the order enumeration reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The longest key name and value name, in UTF-16 units.
constexpr size_t kMaxRegistryKeyName = 255;
constexpr size_t kMaxRegistryValueName = 16383;

struct RegistryValue {
  std::u16string name;
  uint32_t type = 0;
  std::string data;  // the raw bytes, as stored
};

class RegistryKeyNode {
 public:
  RegistryKeyNode() = default;
  explicit RegistryKeyNode(std::u16string name);

  const std::u16string& name() const { return name_; }
  const std::vector<RegistryValue>& values() const { return values_; }
  const std::vector<RegistryKeyNode>& subkeys() const { return subkeys_; }

  const RegistryValue* FindValue(std::u16string_view name) const;
  // Replaces the data and type of an existing value (which keeps its place
  // and the case of its name) or appends a new one.
  void SetValue(std::u16string_view name, uint32_t type, std::string data);
  // False when there is no such value.
  bool RemoveValue(std::u16string_view name);

  RegistryKeyNode* FindSubkey(std::u16string_view name);
  const RegistryKeyNode* FindSubkey(std::u16string_view name) const;
  // The subkey `name`, added (empty) when missing. The reference stays valid
  // until this key's subkeys change again.
  RegistryKeyNode& AddSubkey(std::u16string_view name, bool* created);
  // False when there is no such subkey.
  bool RemoveSubkey(std::u16string_view name);
  // Adds a whole subtree; false, with nothing changed, when a subkey of that
  // name exists.
  bool InsertSubkey(RegistryKeyNode node);

  // The key at `path` below this one (each element one key name); null when
  // a key on the way is missing.
  const RegistryKeyNode* Find(const std::vector<std::u16string>& path) const;
  RegistryKeyNode* Find(const std::vector<std::u16string>& path);

  // Drops every value and subkey; the name stays.
  void Clear();
  // Takes the values and subkeys of `other`; the name stays.
  void TakeContent(RegistryKeyNode&& other);

 private:
  std::vector<RegistryKeyNode>::iterator LowerBound(const std::u16string& folded);
  // The place of value `name` in values_; npos when there is none.
  size_t ValueIndex(std::u16string_view name) const;

  std::u16string name_;
  std::u16string folded_;  // name_ with its letter case folded: the sort key
  std::vector<RegistryValue> values_;
  // The folded name of every value to its place in values_.
  std::unordered_map<std::u16string, size_t> value_places_;
  std::vector<RegistryKeyNode> subkeys_;
};

// `name` with its letter case folded.
std::u16string FoldRegistryName(std::u16string_view name);
bool RegistryNamesEqual(std::u16string_view a, std::u16string_view b);

// The key names of a path with "\" separators: empty for an empty path, a
// trailing "\" ignored. nullopt for an empty name anywhere else (a leading or
// doubled "\") or a name longer than kMaxRegistryKeyName units.
std::optional<std::vector<std::u16string>> SplitRegistryPath(std::u16string_view path);
