// The request and reply bodies of the dashboard's JSON routes. Replies are
// written as compact JSON, members in the order declared here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/flow_data.h"

namespace korva {

struct FlowsResponse {
  std::vector<Flow> flows;
  std::string to_json() const;
};

struct ClearResponse {
  bool cleared = false;
  std::string to_json() const;
};

struct HealthResponse {
  std::string status;
  std::string to_json() const;
};

struct SaveRequest {
  std::string file_path;
  // From an object holding the text "file_path" once (other keys skipped)
  // or from an array whose one element is that text; nothing otherwise.
  static std::optional<SaveRequest> from_json(std::string_view body);
};

struct SaveResponse {
  uint64_t flow_count = 0;
  std::string file_path;
  std::string to_json() const;
};

}  // namespace korva
