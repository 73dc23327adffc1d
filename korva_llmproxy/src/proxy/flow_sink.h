// The flow recorder as the request path, the WebSocket tunnel and the
// dashboard see it.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "proxy/flow_data.h"

namespace korva {

struct SaveError {
  std::string message;
};

class FlowSink {
 public:
  virtual ~FlowSink() = default;
  // Stores `flow` (replacing one of the same id); when the store is full,
  // the oldest stored flow goes first.
  virtual boost::asio::awaitable<void> add_flow(Flow flow) = 0;
  // Bytes of a body kept in a record.
  virtual size_t max_body_size() const = 0;
  // A copy of every stored flow, oldest first.
  virtual boost::asio::awaitable<std::vector<Flow>> get_flows() = 0;
  virtual boost::asio::awaitable<void> clear() = 0;
  // Writes every stored flow to `path`; the number written, or the error.
  virtual boost::asio::awaitable<std::variant<size_t, SaveError>> save_to_file(
      std::string path) = 0;
};

}  // namespace korva
