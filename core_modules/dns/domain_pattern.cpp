#include "domain_pattern.h"

#include <string_view>

namespace korva::dns {
namespace {

// Characters that make an entry a regular expression rather than a glob:
// the ECMAScript specials other than `.` and `*`, and the bytes that a
// pattern would have to spell as literals (line ends, NUL).
constexpr std::string_view kNotGlob("^$\\+?()[]{}|\n\r\0", 15);

bool IsGlobEntry(const std::string& entry) {
  return entry.find_first_of(kNotGlob) == std::string::npos;
}

}  // namespace

std::string DomainPattern::ToRegex(const std::string& entry) {
  std::string out;
  out.reserve(entry.size() * 2);
  for (char c : entry) {
    if (c == '.') {
      out += "\\.";
    } else if (c == '*') {
      out += ".*";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<DomainPattern> DomainPattern::Compile(const std::string& entry,
                                                    std::string* error) {
  DomainPattern pattern;
  if (IsGlobEntry(entry)) {
    size_t first = entry.find('*');
    if (first == std::string::npos) {
      pattern.prefix_ = entry;
      return pattern;
    }
    size_t last = entry.rfind('*');
    pattern.hasStar_ = true;
    pattern.prefix_ = entry.substr(0, first);
    pattern.suffix_ = entry.substr(last + 1);
    for (size_t pos = first + 1; pos < last;) {
      size_t star = entry.find('*', pos);
      if (star > pos) pattern.segments_.push_back(entry.substr(pos, star - pos));
      pos = star + 1;
    }
    return pattern;
  }
  try {
    pattern.regex_.emplace(ToRegex(entry), std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  return pattern;
}

bool DomainPattern::Matches(const std::string& name, bool nameHasLineEnd) const {
  if (regex_) {
    // A match never throws out of the engine; a name the library cannot
    // finish matching is not whitelisted.
    try {
      return std::regex_match(name, *regex_);
    } catch (const std::regex_error&) {
      return false;
    }
  }
  // No literal of a glob is a line end and no star matches one, so a name
  // with one cannot match.
  return !nameHasLineEnd && GlobMatches(name);
}

// With stars matching any run, the name matches when it starts with the
// prefix, ends with the suffix, and the part between holds the segments in
// order; taking each segment at its leftmost place is then exact.
bool DomainPattern::GlobMatches(std::string_view name) const {
  if (!hasStar_) return name == prefix_;
  if (name.size() < prefix_.size() + suffix_.size()) return false;
  if (name.substr(0, prefix_.size()) != prefix_) return false;
  if (name.substr(name.size() - suffix_.size()) != suffix_) return false;
  std::string_view middle =
      name.substr(prefix_.size(), name.size() - prefix_.size() - suffix_.size());
  size_t pos = 0;
  for (const std::string& segment : segments_) {
    pos = middle.find(segment, pos);
    if (pos == std::string_view::npos) return false;
    pos += segment.size();
  }
  return true;
}

}  // namespace korva::dns
