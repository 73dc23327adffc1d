#include "dashboard/data.h"

#include "json/json_text.h"

namespace korva {
namespace {

using ordered_json = nlohmann::ordered_json;

// Texts that are not UTF-8 are written with U+FFFD rather than failing
// the whole reply.
std::string compact(const ordered_json& body) {
  return body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

}  // namespace

std::string FlowsResponse::to_json() const {
  size_t size = 16;
  for (const Flow& flow : flows) size += flow.raw_request.size() + flow.raw_response.size() + 1024;
  std::string text;
  text.reserve(size);
  text += "{\"flows\":[";
  for (size_t i = 0; i < flows.size(); ++i) {
    if (i > 0) text += ',';
    flow_data::append_dashboard_json(text, flows[i]);
  }
  text += "]}";
  return text;
}

std::string ClearResponse::to_json() const { return compact({{"cleared", cleared}}); }

std::string HealthResponse::to_json() const { return compact({{"status", status}}); }

std::string SaveResponse::to_json() const {
  ordered_json body;
  body["flow_count"] = flow_count;
  body["file_path"] = file_path;
  return compact(body);
}

std::optional<SaveRequest> SaveRequest::from_json(std::string_view body) {
  const std::optional<nlohmann::json> value = parse_json_tree(body);
  if (!value) return std::nullopt;
  const nlohmann::json* path = nullptr;
  if (value->is_object()) {
    const auto member = value->find("file_path");
    if (member != value->end()) path = &*member;
  } else if (value->is_array() && value->size() == 1) {
    path = &(*value)[0];
  }
  if (path == nullptr || !path->is_string()) return std::nullopt;
  return SaveRequest{path->get<std::string>()};
}

}  // namespace korva
