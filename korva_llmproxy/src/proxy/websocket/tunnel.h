// The tunnel behind an accepted WebSocket upgrade: copies frames both ways
// byte for byte as they arrive, keeps copies of the first 200 for the
// dashboard, and records one flow for the connection once both directions
// have ended. What it holds counts against TunnelMemory::process().
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "korva/callback_slot.h"
#include "proxy/flow_data.h"
#include "proxy/any_stream.h"
#include "proxy/flow_sink.h"
#include "proxy/websocket/tunnel_memory.h"
#include "proxy/websocket/upstream_handshake.h"

namespace korva::websocket {

// The body limit of records when there is no flow store.
inline constexpr size_t kDefaultRecordBodyLimit = 65536;

// What the flow of a tunnel records besides its frames.
struct TunnelRecord {
  std::string host;
  std::string target_uri;
  bool tls = false;
  HeaderMap request_headers;
  HeaderMap response_headers;
  std::string raw_request;
};

class Tunnel {
 public:
  Tunnel(UpstreamStream upstream, std::string leftover, TunnelRecord record,
         std::shared_ptr<FlowSink> recorder, std::shared_ptr<CallbackSlot> log, std::string tag,
         TunnelMemory::Share memory);

  // Relays between `client` (taken over once the 101 answer is written;
  // `client_bytes` it sent past its request head come first) and the
  // upstream until both directions end, then records the flow. Runs on
  // the executor both streams belong to (one connection's strand or a
  // one-thread runtime).
  boost::asio::awaitable<void> run(std::unique_ptr<AnyStream> client, std::string client_bytes = "");
  // The client connection could not be taken over: logs `error`; nothing
  // is recorded.
  void client_failed(const std::string& error) const;

 private:
  UpstreamStream upstream_;
  std::string leftover_;
  TunnelRecord record_;
  std::shared_ptr<FlowSink> recorder_;
  std::shared_ptr<CallbackSlot> log_;
  std::string tag_;
  TunnelMemory::Share memory_;
};

}  // namespace korva::websocket
