// Splitting, joining, prefixes, padding, trimming, case and escaping.
#include "base/StringOperation.h"

#include <algorithm>
#include <cstdlib>

#include "base/StringJoin.h"

namespace {

// The characters ECMAScript's \s matches in the classic locale.
bool IsRegexSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

char16_t AsciiLower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

char16_t AsciiUpper(char16_t c) {
  return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
}

}  // namespace

std::vector<std::string> StringOperation::Split(const std::string& text,
                                                const std::string& separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (separator.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  size_t start = 0;
  for (size_t hit = text.find(separator); hit != std::string::npos;
       hit = text.find(separator, start)) {
    pieces.push_back(text.substr(start, hit - start));
    start = hit + separator.size();
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::string StringOperation::JoinWrapped(const std::vector<std::string>& items,
                                         const std::string& separator, const std::string& prefix,
                                         const std::string& suffix) {
  std::string result;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) result += separator;
    result += prefix;
    result += items[i];
    result += suffix;
  }
  return result;
}

bool StringOperation::RemoveItem(std::string& list, const std::string& item,
                                 const std::string& separator) {
  std::vector<std::string> pieces = StringOperation().Split(list, separator);
  auto found = std::find(pieces.begin(), pieces.end(), item);
  if (found == pieces.end()) return false;
  pieces.erase(found);
  list = Join(pieces, separator);
  return true;
}

std::string StringOperation::ReplaceAll(std::string text, const std::string& from,
                                        const std::string& to) {
  // An empty `from` would match at every position forever.
  if (from.empty()) return text;
  for (size_t hit = text.find(from); hit != std::string::npos;
       hit = text.find(from, hit + to.size())) {
    text.replace(hit, from.size(), to);
  }
  return text;
}

bool StringOperation::StartsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool StringOperation::EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string StringOperation::RemovePrefix(const std::string& text, const std::string& prefix) {
  return StartsWith(text, prefix) ? text.substr(prefix.size()) : text;
}

std::string StringOperation::RemoveSuffix(const std::string& text, const std::string& suffix) {
  return EndsWith(text, suffix) ? text.substr(0, text.size() - suffix.size()) : text;
}

std::string StringOperation::PadLeft(const std::string& text, int width, char fill) {
  if (width < 0 || text.size() >= static_cast<size_t>(width)) return text;
  return std::string(static_cast<size_t>(width) - text.size(), fill) + text;
}

std::string StringOperation::PadRight(const std::string& text, int width, char fill) {
  if (width < 0 || text.size() >= static_cast<size_t>(width)) return text;
  return text + std::string(static_cast<size_t>(width) - text.size(), fill);
}

// The trims strip the same characters as replacing "^\s+" and "\s+$" with
// nothing, but in a loop: the library's regular expressions recurse once per
// character and overflow the stack on long texts.
bool StringOperation::StringToUInt32(const std::string& text, uint32_t& value) {
  value = 0;
  if (text.find('-') != std::string::npos) return false;
  char* end = nullptr;
  double number = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || number > 4294967295.0) return false;
  value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  return true;
}

std::string StringOperation::TrimLeft(const std::string& text) {
  size_t start = 0;
  while (start < text.size() && IsRegexSpace(text[start])) ++start;
  return text.substr(start);
}

std::string StringOperation::TrimRight(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && IsRegexSpace(text[end - 1])) --end;
  return text.substr(0, end);
}

std::string StringOperation::Trim(const std::string& text) { return TrimLeft(TrimRight(text)); }

std::string StringOperation::ToLowerCopy(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = AsciiLower(c);
  return result;
}

std::string StringOperation::ToUpperCopy(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = AsciiUpper(c);
  return result;
}

std::u16string StringOperation::ToLowerCopyW(const std::u16string& text) {
  std::u16string result = text;
  for (char16_t& c : result) c = AsciiLower(c);
  return result;
}

std::u16string StringOperation::ToUpperCopyW(const std::u16string& text) {
  std::u16string result = text;
  for (char16_t& c : result) c = AsciiUpper(c);
  return result;
}

std::string StringOperation::XmlEscape(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': result += "&lt;"; break;
      case '>': result += "&gt;"; break;
      case '"': result += "&quot;"; break;
      case '\'': result += "&apos;"; break;
      case '&': result += "&amp;"; break;
      default: result += c; break;
    }
  }
  return result;
}
