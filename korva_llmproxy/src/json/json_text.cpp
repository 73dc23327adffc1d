#include "json/json_text.h"

#include <utility>

#include "json/json_tree_builder.h"

namespace korva {
namespace {

std::optional<nlohmann::json> parse(std::string_view text,
                                    JsonTreeBuilder::RepeatedMembers repeated) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF" || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  JsonTreeBuilder builder(repeated);
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return std::move(builder.root());
}

}  // namespace

std::optional<nlohmann::json> parse_json_tree(std::string_view text) {
  return parse(text, JsonTreeBuilder::RepeatedMembers::kMark);
}

std::optional<nlohmann::json> parse_json_value(std::string_view text) {
  return parse(text, JsonTreeBuilder::RepeatedMembers::kLastWins);
}

}  // namespace korva
