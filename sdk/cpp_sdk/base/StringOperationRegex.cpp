// Regular expressions over narrow text, compiled on every call.
//
// A pattern that does not compile, or a match the library gives up on,
// ends in std::regex_error; it is caught here so that no exception leaves
// the SDK: nothing matches, and a replacement leaves the text unchanged.
#include "base/StringOperation.h"

std::string StringOperation::RegexReplace(const std::string& text, const std::string& pattern,
                                          const std::string& replacement,
                                          std::regex_constants::syntax_option_type flags) {
  try {
    return std::regex_replace(text, std::regex(pattern, flags), replacement);
  } catch (const std::regex_error&) {
    return text;
  }
}

bool StringOperation::RegexMatch(const std::string& text, const std::string& pattern,
                                 std::regex_constants::syntax_option_type flags) {
  std::smatch results;
  return RegexMatch(text, pattern, results, flags);
}

bool StringOperation::RegexMatch(const std::string& text, const std::string& pattern,
                                 std::smatch& results,
                                 std::regex_constants::syntax_option_type flags) {
  try {
    return std::regex_match(text, results, std::regex(pattern, flags));
  } catch (const std::regex_error&) {
    results = std::smatch();
    return false;
  }
}

bool StringOperation::RegexSearch(const std::string& text, const std::string& pattern,
                                  std::regex_constants::syntax_option_type flags) {
  std::smatch results;
  return RegexSearch(text, pattern, results, flags);
}

bool StringOperation::RegexSearch(const std::string& text, const std::string& pattern,
                                  std::smatch& results,
                                  std::regex_constants::syntax_option_type flags) {
  try {
    return std::regex_search(text, results, std::regex(pattern, flags));
  } catch (const std::regex_error&) {
    results = std::smatch();
    return false;
  }
}
