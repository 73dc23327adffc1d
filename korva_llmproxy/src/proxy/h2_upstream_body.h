// An upstream HTTP/2 answer's body, read from its stream of a shared
// session piece by piece as the reader asks (each read acknowledges what it
// takes, so the server sends on). Dropped before its end, it resets the
// stream; while it reads, a cancel of the request (when given) does too.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <memory>
#include <string>

#include "proxy/body_reader.h"
#include "proxy/cancellation.h"
#include "proxy/h2_upstream_session.h"

namespace korva {

class H2UpstreamBody final : public BodyReader {
 public:
  H2UpstreamBody(std::shared_ptr<H2UpstreamSession> session,
                 std::shared_ptr<H2UpstreamSession::Stream> stream,
                 std::shared_ptr<Cancellation> cancel)
      : session_(std::move(session)), stream_(std::move(stream)), cancel_(std::move(cancel)) {}
  ~H2UpstreamBody() override;
  H2UpstreamBody(const H2UpstreamBody&) = delete;
  H2UpstreamBody& operator=(const H2UpstreamBody&) = delete;

  boost::asio::awaitable<IoResult<std::string_view>> read() override;
  bool done() const override { return done_; }
  bool failed() const override { return failed_; }

 private:
  std::shared_ptr<H2UpstreamSession> session_;
  std::shared_ptr<H2UpstreamSession::Stream> stream_;
  std::shared_ptr<Cancellation> cancel_;
  std::string piece_;
  bool done_ = false;
  bool failed_ = false;
};

}  // namespace korva
