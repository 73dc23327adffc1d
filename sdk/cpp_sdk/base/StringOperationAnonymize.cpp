// The StringOperation wrappers of the pattern library.
#include <climits>
#include <memory>
#include <new>

#include "base/StringOperation.h"
#include "filter/FilterAnonymous.h"
#include "filter/FilterWildcard.h"

bool StringOperation::WildcardMatch(const std::string& text, const std::string& pattern) {
  return filter_wildcard_match(text.c_str(), pattern.c_str()) == 1;
}

bool StringOperation::WildcardMatchW(const std::u16string& text, const std::u16string& pattern) {
  return filter_wildcard_match_w(text.c_str(), pattern.c_str()) == 1;
}

std::string StringOperation::Anonymize(const std::string& text) {
  if (text.size() >= INT_MAX) return text;
  const int length = static_cast<int>(text.size());
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[text.size() + 1]);
  if (!buffer) return text;
  if (filter_anonymous(buffer.get(), length + 1, text.c_str(), length) != 0) return text;
  return std::string(buffer.get());
}
