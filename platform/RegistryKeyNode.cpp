#include "platform/RegistryKeyNode.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <utility>

namespace {

locale_t CaseLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

char16_t FoldUnit(char16_t unit) {
  if (unit < 0x80) return (unit >= u'a' && unit <= u'z') ? unit - (u'a' - u'A') : unit;
  // Surrogate halves stand for nothing on their own and stay as they are.
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  locale_t locale = CaseLocale();
  if (locale == static_cast<locale_t>(0)) return unit;
  wint_t upper = towupper_l(unit, locale);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

}  // namespace

std::u16string FoldRegistryName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& unit : folded) unit = FoldUnit(unit);
  return folded;
}

bool RegistryNamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && FoldUnit(a[i]) != FoldUnit(b[i])) return false;
  }
  return true;
}

std::optional<std::vector<std::u16string>> SplitRegistryPath(std::u16string_view path) {
  std::vector<std::u16string> names;
  if (path.empty()) return names;
  if (path.back() == u'\\') path.remove_suffix(1);
  size_t start = 0;
  while (true) {
    size_t end = path.find(u'\\', start);
    std::u16string_view name = path.substr(
        start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    if (name.empty() || name.size() > kMaxRegistryKeyName) return std::nullopt;
    names.emplace_back(name);
    if (end == std::u16string_view::npos) return names;
    start = end + 1;
  }
}

RegistryKeyNode::RegistryKeyNode(std::u16string name)
    : name_(std::move(name)), folded_(FoldRegistryName(name_)) {}

size_t RegistryKeyNode::ValueIndex(std::u16string_view name) const {
  auto it = value_places_.find(FoldRegistryName(name));
  return it == value_places_.end() ? std::u16string::npos : it->second;
}

const RegistryValue* RegistryKeyNode::FindValue(std::u16string_view name) const {
  const size_t index = ValueIndex(name);
  return index == std::u16string::npos ? nullptr : &values_[index];
}

void RegistryKeyNode::SetValue(std::u16string_view name, uint32_t type, std::string data) {
  const size_t index = ValueIndex(name);
  if (index != std::u16string::npos) {
    values_[index].type = type;
    values_[index].data = std::move(data);
    return;
  }
  value_places_.emplace(FoldRegistryName(name), values_.size());
  values_.push_back(RegistryValue{std::u16string(name), type, std::move(data)});
}

bool RegistryKeyNode::RemoveValue(std::u16string_view name) {
  const size_t index = ValueIndex(name);
  if (index == std::u16string::npos) return false;
  value_places_.erase(FoldRegistryName(name));
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(index));
  // The values after it moved up one place.
  for (size_t i = index; i < values_.size(); ++i) value_places_[FoldRegistryName(values_[i].name)] = i;
  return true;
}

std::vector<RegistryKeyNode>::iterator RegistryKeyNode::LowerBound(const std::u16string& folded) {
  return std::lower_bound(
      subkeys_.begin(), subkeys_.end(), folded,
      [](const RegistryKeyNode& node, const std::u16string& key) { return node.folded_ < key; });
}

RegistryKeyNode* RegistryKeyNode::FindSubkey(std::u16string_view name) {
  const std::u16string folded = FoldRegistryName(name);
  auto it = LowerBound(folded);
  return it != subkeys_.end() && it->folded_ == folded ? &*it : nullptr;
}

const RegistryKeyNode* RegistryKeyNode::FindSubkey(std::u16string_view name) const {
  return const_cast<RegistryKeyNode*>(this)->FindSubkey(name);
}

RegistryKeyNode& RegistryKeyNode::AddSubkey(std::u16string_view name, bool* created) {
  RegistryKeyNode node{std::u16string(name)};
  auto it = LowerBound(node.folded_);
  *created = it == subkeys_.end() || it->folded_ != node.folded_;
  if (*created) it = subkeys_.insert(it, std::move(node));
  return *it;
}

bool RegistryKeyNode::RemoveSubkey(std::u16string_view name) {
  const std::u16string folded = FoldRegistryName(name);
  auto it = LowerBound(folded);
  if (it == subkeys_.end() || it->folded_ != folded) return false;
  subkeys_.erase(it);
  return true;
}

bool RegistryKeyNode::InsertSubkey(RegistryKeyNode node) {
  auto it = LowerBound(node.folded_);
  if (it != subkeys_.end() && it->folded_ == node.folded_) return false;
  subkeys_.insert(it, std::move(node));
  return true;
}

const RegistryKeyNode* RegistryKeyNode::Find(const std::vector<std::u16string>& path) const {
  const RegistryKeyNode* node = this;
  for (const std::u16string& name : path) {
    node = node->FindSubkey(name);
    if (node == nullptr) return nullptr;
  }
  return node;
}

RegistryKeyNode* RegistryKeyNode::Find(const std::vector<std::u16string>& path) {
  return const_cast<RegistryKeyNode*>(std::as_const(*this).Find(path));
}

void RegistryKeyNode::Clear() {
  values_.clear();
  value_places_.clear();
  subkeys_.clear();
}

void RegistryKeyNode::TakeContent(RegistryKeyNode&& other) {
  values_ = std::move(other.values_);
  value_places_ = std::move(other.value_places_);
  subkeys_ = std::move(other.subkeys_);
}
