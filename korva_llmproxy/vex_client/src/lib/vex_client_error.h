// The error of every client operation. The client itself produces only
// `Grpc` and `Backend`; the other kinds are for callers that map their own
// failures into it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "vex_client/src/lib/vex_result.h"

namespace vex_client {

class VexClientError {
 public:
  struct Io { std::string text; };
  struct Grpc { std::string text; };
  struct Backend { int32_t code; std::string msg; };
  struct ChannelCreation { std::string text; };
  struct ConnectionTimeout {};
  struct ServiceNotAvailable { std::string text; };
  using Kind = std::variant<Io, Grpc, Backend, ChannelCreation, ConnectionTimeout,
                            ServiceNotAvailable>;

  VexClientError(Kind kind) : kind_(std::move(kind)) {}

  static VexClientError grpc(std::string text) { return VexClientError(Grpc{std::move(text)}); }

  const Kind& kind() const { return kind_; }
  template <typename K>
  const K* as() const { return std::get_if<K>(&kind_); }

  // "gRPC error: ...", "Backend returned error: code=..., msg=...", ...
  std::string text() const;

 private:
  Kind kind_;
};

template <typename T>
using VexResult = Result<T, VexClientError>;

}  // namespace vex_client
