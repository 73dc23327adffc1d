// One compiled dynamic whitelist entry: a domain pattern with `*`
// wildcards, matched against a whole queried name.
//
// The entry means the regular expression of `ToRegex` in the ECMAScript
// grammar, case-sensitive. An entry whose only special characters are `*`
// and `.` is matched by a glob matcher that gives exactly that expression's
// verdicts (`.` a literal full stop, `*` any run of characters except line
// feed and carriage return) in time linear in the pattern for common names,
// because std::regex backtracks exponentially on patterns such as
// "*.*.*.*.corp" and runs on the proxy's only loop thread. Every other entry
// is compiled with std::regex.
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace korva::dns {

class DomainPattern {
 public:
  // The regular-expression text of an entry: `.` becomes `\.`, `*` becomes
  // `.*`, everything else is copied (other regular-expression characters
  // keep their meaning; no anchors are added).
  static std::string ToRegex(const std::string& entry);

  // Compiles an entry. A regular expression that does not compile gives
  // nothing and the library's error text in `error`.
  static std::optional<DomainPattern> Compile(const std::string& entry, std::string* error);

  // True when the pattern matches `name` from its first to its last
  // character.
  bool Matches(const std::string& name) const { return Matches(name, HasLineEnd(name)); }
  // The same, with the name's line-end test done once by a caller that
  // tries many patterns.
  bool Matches(const std::string& name, bool nameHasLineEnd) const;
  static bool HasLineEnd(std::string_view name) {
    return name.find('\n') != std::string_view::npos || name.find('\r') != std::string_view::npos;
  }

  // True when the entry is matched by the glob matcher.
  bool IsGlob() const { return !regex_.has_value(); }

 private:
  bool GlobMatches(std::string_view name) const;

  // A glob is `prefix_*segment*...*segment*suffix_`, or the literal
  // `prefix_` alone when it has no star.
  bool hasStar_ = false;
  std::string prefix_;
  std::vector<std::string> segments_;
  std::string suffix_;
  std::optional<std::regex> regex_;
};

}  // namespace korva::dns
