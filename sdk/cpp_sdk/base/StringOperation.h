// The SDK's text toolbox: splitting and joining, trimming, padding, case,
// escaping, parsing, regular expressions, hex texts and the conversions
// between code pages, UTF-8 and UTF-16.
//
// Narrow texts are byte strings (UTF-8 unless an operation says otherwise);
// wide texts are UTF-16. Nothing keeps state between calls and nothing logs.
// Only `Split` needs an instance, so that callers can override it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/CodePage.h"

class StringOperation {
 public:
  StringOperation() = default;
  virtual ~StringOperation() = default;

  // ---- Splitting, joining and list editing --------------------------------

  // The pieces of `text` between occurrences of `separator`, empty pieces
  // included ("a,,b" gives three pieces). An empty text gives no piece; an
  // empty separator gives the whole text as the one piece.
  virtual std::vector<std::string> Split(const std::string& text, const std::string& separator);

  // prefix + item + suffix for every item, with `separator` between them.
  static std::string JoinWrapped(const std::vector<std::string>& items,
                                 const std::string& separator, const std::string& prefix,
                                 const std::string& suffix);
  // Removes the first piece of the `separator`-separated `list` that equals
  // `item`; false, with `list` untouched, when there is none.
  static bool RemoveItem(std::string& list, const std::string& item,
                         const std::string& separator);
  // Every occurrence of `from` replaced by `to`; inserted text is not
  // searched again. An empty `from` leaves the text unchanged.
  static std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

  // ---- Prefixes, suffixes, padding and trimming ---------------------------

  static bool StartsWith(const std::string& text, const std::string& prefix);
  static bool EndsWith(const std::string& text, const std::string& suffix);
  static std::string RemovePrefix(const std::string& text, const std::string& prefix);
  static std::string RemoveSuffix(const std::string& text, const std::string& suffix);
  // `text` brought to `width` bytes with `fill` in front (PadLeft) or behind
  // (PadRight); a text that is already long enough comes back unchanged.
  static std::string PadLeft(const std::string& text, int width, char fill);
  static std::string PadRight(const std::string& text, int width, char fill);
  // Remove white space (space, tab, LF, VT, FF, CR) at the start, at the
  // end, or at both ends.
  static std::string TrimLeft(const std::string& text);
  static std::string TrimRight(const std::string& text);
  static std::string Trim(const std::string& text);

  // Sets `value` to 0, then refuses a text that holds "-", that strtod
  // cannot read as a number (leading white space allowed) or whose number
  // exceeds 4294967295; otherwise stores the base-10 value of the leading
  // digits ("12abc" gives 12, "1e3" gives 1).
  static bool StringToUInt32(const std::string& text, uint32_t& value);

  // ---- Regular expressions ------------------------------------------------
  //
  // A pattern is its text plus syntax flags, ECMAScript unless the caller
  // says otherwise; it is compiled on every call. A pattern that does not
  // compile matches nothing (and RegexReplace returns the text unchanged).

  // Every match of `pattern` in `text` replaced by `replacement` (standard
  // format: "$1", "$&" and so on).
  static std::string RegexReplace(
      const std::string& text, const std::string& pattern, const std::string& replacement,
      std::regex_constants::syntax_option_type flags = std::regex_constants::ECMAScript);
  // True when the whole text matches.
  static bool RegexMatch(
      const std::string& text, const std::string& pattern,
      std::regex_constants::syntax_option_type flags = std::regex_constants::ECMAScript);
  static bool RegexMatch(
      const std::string& text, const std::string& pattern, std::smatch& results,
      std::regex_constants::syntax_option_type flags = std::regex_constants::ECMAScript);
  // True when some part of the text matches.
  static bool RegexSearch(
      const std::string& text, const std::string& pattern,
      std::regex_constants::syntax_option_type flags = std::regex_constants::ECMAScript);
  static bool RegexSearch(
      const std::string& text, const std::string& pattern, std::smatch& results,
      std::regex_constants::syntax_option_type flags = std::regex_constants::ECMAScript);
  // `results` points into the text, so the text must outlive it.
  static bool RegexMatch(
      std::string&& text, const std::string& pattern, std::smatch& results,
      std::regex_constants::syntax_option_type flags = std::regex_constants::ECMAScript) = delete;
  static bool RegexSearch(
      std::string&& text, const std::string& pattern, std::smatch& results,
      std::regex_constants::syntax_option_type flags = std::regex_constants::ECMAScript) = delete;

  // ---- Case, escaping, tests and parsing ----------------------------------

  // Only the ASCII letters change; other bytes and UTF-16 units stay.
  static std::string ToLowerCopy(const std::string& text);
  static std::string ToLower(const std::string& text) { return ToLowerCopy(text); }
  static std::string ToUpperCopy(const std::string& text);
  static std::u16string ToLowerCopyW(const std::u16string& text);
  static std::u16string ToUpperCopyW(const std::u16string& text);

  // <, >, ", ' and & replaced by their XML entities; existing entities are
  // escaped again.
  static std::string XmlEscape(const std::string& text);
  // Non-empty and nothing but the digits 0-9.
  static bool IsDigits(const std::string& text);
  // True for "true", "1", "yes" and "on" in any letter case, nothing else.
  static bool ToBool(const std::string& text);
  // Reads a decimal int the way std::stoi does (leading white space and a
  // sign allowed, anything after the digits ignored). On failure `value`
  // stays as it was and `error` says "invalid stoi argument" or "stoi
  // argument out of range".
  static bool ParseInt(const std::string& text, int& value, std::string& error);
  // A decimal number without any '-' that fits in 32 bits; `value` is 0 on
  // failure.
  static bool ParseUInt32(const std::string& text, uint32_t& value);
  // The decimal number at the start of the text (strtoll rules) when it is
  // positive and in range, else 0.
  static int64_t ParseNonNegativeInt64(const std::string& text);

  // ---- Code-page conversions ----------------------------------------------
  //
  // Each conversion reads its input up to the first NUL. Invalid sequences
  // become U+FFFD, as the system conversion without flags does. An unknown
  // code page gives an empty text.

  static std::u16string MultiByteToWString(const std::string& text, uint32_t code_page);
  static std::u16string AnsiToWString(const std::string& text);
  static std::u16string Utf8ToWString(const std::string& text);
  static std::string WStringToMultiByte(const std::u16string& text, uint32_t code_page);
  static std::string WStringToAnsi(const std::u16string& text);
  static std::string WStringToUtf8(const std::u16string& text);
  static std::string AnsiToUtf8(const std::string& text);
  static std::string Utf8ToAnsi(const std::string& text);

  // ---- Hex texts ----------------------------------------------------------

  // "0x" + two lower-case digits + ", " per byte, with a line feed after
  // each item whose index is a positive multiple of 16.
  static std::string BytesToHexList(const uint8_t* bytes, size_t count);
  // The bytes of an even-length text of hex digit pairs, high nibble first;
  // none for an odd length or a non-hex character.
  static std::optional<std::vector<uint8_t>> HexToBytes(const std::string& hex);

  // ---- Wildcards and password masking (the pattern library) ---------------

  // '*' matches any run of characters, the ASCII letters compare
  // case-insensitively; after a mismatch only the pattern goes back to its
  // last star (filter/FilterWildcard.h). An empty wide text matches nothing.
  bool WildcardMatch(const std::string& text, const std::string& pattern);
  bool WildcardMatchW(const std::u16string& text, const std::u16string& pattern);
  // A copy of a command line with every password value it recognises
  // replaced by one "*" (filter/FilterAnonymous.h). The text comes back
  // unchanged when the anonymiser is not initialised (the host initialises it
  // at start-up with `filter_host_init`) or memory is short.
  static std::string Anonymize(const std::string& text);
};
