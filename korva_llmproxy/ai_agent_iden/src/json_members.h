// Reading a record of fixed members out of a JSON value, strictly: each
// member under one of its keys (other keys skipped, a member given twice
// refused), or an array of exactly the members in order. Errors read like
// "missing field `agentId`" or "invalid type: null, expected a string".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace korva::ai_agent_iden::json_members {

struct Member {
  const char* name;               // the name errors use
  std::vector<const char*> keys;  // the keys that carry it
};

// The one JSON value of `text`, repeated member names marked; the parser's
// error otherwise.
std::variant<nlohmann::json, std::string> parse(std::string_view text);

// The value of each member, in member order, or the error.
std::variant<std::vector<const nlohmann::json*>, std::string> find(
    const nlohmann::json& value, const std::string& struct_name, const std::vector<Member>& members);

// Typed reads: the error text, or nullopt when `*out` was filled.
std::optional<std::string> read(const nlohmann::json& value, std::string* out);
std::optional<std::string> read(const nlohmann::json& value, int64_t* out);
std::optional<std::string> read(const nlohmann::json& value, int32_t* out);
// A 32-bit integer, also from a string of an optional sign and digits only.
std::optional<std::string> read_int_or_numeric_string(const nlohmann::json& value, int32_t* out);

}  // namespace korva::ai_agent_iden::json_members
