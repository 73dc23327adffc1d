// Reading JSON text with nlohmann-json. Besides the builder's rules
// (json_tree_builder.h), a text is refused when it starts with a
// byte-order mark (the parser would skip it) or holds a NUL byte (the
// parser would take it for the end of the text and ignore what follows).
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korva {

// The one JSON value of `text`, a repeated member name leaving a discarded
// value (`is_repeated_member`) for the reader to refuse.
std::optional<nlohmann::json> parse_json_tree(std::string_view text);
// The one JSON value of `text`; of a repeated member name the last value
// counts.
std::optional<nlohmann::json> parse_json_value(std::string_view text);

// True for the value that parse_json_tree leaves under a repeated name.
inline bool is_repeated_member(const nlohmann::json& value) { return value.is_discarded(); }

}  // namespace korva
