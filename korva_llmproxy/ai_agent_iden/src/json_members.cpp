#include "json_members.h"

#include <charconv>
#include <limits>

#include "json/json_text.h"

namespace korva::ai_agent_iden::json_members {
namespace {

using json = nlohmann::json;

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case json::value_t::string: return "string " + value.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json& value, const std::string& expected) {
  return "invalid type: " + describe(value) + ", expected " + expected;
}

template <typename Int>
std::optional<std::string> read_integer(const json& value, Int* out, const std::string& expected,
                                        const std::string& type_word) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    const int64_t v = value.get<int64_t>();
    if (v >= std::numeric_limits<Int>::min() && v <= std::numeric_limits<Int>::max()) {
      *out = static_cast<Int>(v);
      return std::nullopt;
    }
    return "invalid value: integer `" + value.dump() + "`, expected " + type_word;
  }
  if (value.is_number_unsigned()) {
    const uint64_t v = value.get<uint64_t>();
    if (v <= static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
      *out = static_cast<Int>(v);
      return std::nullopt;
    }
    return "invalid value: integer `" + value.dump() + "`, expected " + type_word;
  }
  return invalid_type(value, expected);
}

}  // namespace

std::variant<json, std::string> parse(std::string_view text) {
  std::optional<json> tree = parse_json_tree(text);
  if (tree) return std::move(*tree);
  // The builder refused the text: the DOM parser tells why, where it can.
  try {
    [[maybe_unused]] const json checked = json::parse(text);
  } catch (const json::exception& e) {
    return std::string(e.what());
  }
  return std::string("invalid JSON text");
}

std::variant<std::vector<const json*>, std::string> find(const json& value,
                                                         const std::string& struct_name,
                                                         const std::vector<Member>& members) {
  std::vector<const json*> found(members.size(), nullptr);
  if (value.is_array()) {
    if (value.size() != members.size()) {
      return "invalid length " + std::to_string(value.size()) + ", expected " + struct_name +
             " with " + std::to_string(members.size()) + " elements";
    }
    for (size_t i = 0; i < members.size(); ++i) found[i] = &value[i];
    return found;
  }
  if (!value.is_object()) return invalid_type(value, struct_name);
  for (size_t i = 0; i < members.size(); ++i) {
    for (const char* key : members[i].keys) {
      const auto it = value.find(key);
      if (it == value.end()) continue;
      if (found[i] != nullptr || is_repeated_member(*it)) {
        return std::string("duplicate field `") + members[i].name + "`";
      }
      found[i] = &*it;
    }
  }
  for (size_t i = 0; i < members.size(); ++i) {
    if (found[i] == nullptr) return std::string("missing field `") + members[i].name + "`";
  }
  return found;
}

std::optional<std::string> read(const json& value, std::string* out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  *out = value.get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read(const json& value, int64_t* out) {
  return read_integer(value, out, "i64", "i64");
}

std::optional<std::string> read(const json& value, int32_t* out) {
  return read_integer(value, out, "i32", "i32");
}

std::optional<std::string> read_int_or_numeric_string(const json& value, int32_t* out) {
  const std::string expected = "an integer or a string containing an integer";
  if (!value.is_string()) return read_integer(value, out, expected, expected);
  const std::string& text = value.get_ref<const std::string&>();
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) digits = std::string_view(text).substr(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return invalid_type(value, expected);
  }
  int64_t parsed = 0;
  const std::string number = (negative ? "-" : "") + std::string(digits);
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
  if (error != std::errc() || end != number.data() + number.size() ||
      parsed < std::numeric_limits<int32_t>::min() || parsed > std::numeric_limits<int32_t>::max()) {
    return "invalid value: string " + value.dump() + ", expected " + expected;
  }
  *out = static_cast<int32_t>(parsed);
  return std::nullopt;
}

}  // namespace korva::ai_agent_iden::json_members
