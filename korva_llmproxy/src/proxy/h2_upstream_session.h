// One HTTP/2 connection to an upstream server, shared by the requests of
// many client connections: up to the server's SETTINGS_MAX_CONCURRENT_STREAMS
// streams at once, each with both bodies streaming under the stream's flow
// control (an answer's bytes are acknowledged only as its reader takes
// them, a request's body is taken from its sender only while the stream
// has room). The session connects, reads and writes on an executor of its
// own; callers on other executors run `open`, `push`, `head` and `take`
// there (co_spawn). Idle for `idle`, it closes.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "proxy/any_stream.h"
#include "proxy/h2_support.h"
#include "proxy/io_result.h"
#include "proxy/upstream_request.h"
#include "proxy/wake_signal.h"

namespace korva {

class H2UpstreamSession : public std::enable_shared_from_this<H2UpstreamSession> {
 public:
  // Opens the connection, on the session's executor.
  using Connect = std::function<boost::asio::awaitable<IoResult<AnyStream>>()>;
  struct Stream;

  enum class Outcome {
    kOpen,
    // The server chose HTTP/1.1; the first opener gets the connection.
    kHttp1,
    // The session closed meanwhile: another one is to be taken.
    kRetry,
    // The connection could not be made (`error`).
    kFailed,
  };
  struct Opened {
    Outcome outcome = Outcome::kFailed;
    std::shared_ptr<Stream> stream;
    std::string error;
    std::optional<AnyStream> http1_connection;
  };
  // The answer's head, or why there is none. `unprocessed`: the server's
  // GOAWAY named a last stream below this one, so it never acted on the
  // request, which may go again on another connection (RFC 9113 6.8).
  struct Head {
    std::optional<HttpResponse> response;
    std::string error;
    bool unprocessed = false;
  };
  // The answer's bytes taken at once; `ended` with the last of them.
  struct Piece {
    std::string data;
    bool ended = false;
    std::optional<std::string> error;
  };

  H2UpstreamSession(boost::asio::any_io_executor executor, std::chrono::seconds idle);
  H2UpstreamSession(const H2UpstreamSession&) = delete;
  H2UpstreamSession& operator=(const H2UpstreamSession&) = delete;

  const boost::asio::any_io_executor& executor() const { return executor_; }
  // Connects and serves until the connection ends.
  void start(Connect connect);

  // From any thread. Takes a place for one more stream while the session
  // is usable and has one; `open` gives it back when it opens nothing, the
  // stream's end otherwise.
  bool try_reserve();
  // False once the session takes no new streams.
  bool usable() const { return usable_; }
  // Ends the connection.
  void close();
  // Resets `stream` (when still open) and drops what it has received.
  void reset(std::shared_ptr<Stream> stream);

  // On the session's executor. `request` lives until this has returned.
  // Its body is the message's, then what `push` adds unless
  // `request.body_whole`.
  boost::asio::awaitable<Opened> open(const UpstreamRequest& request);
  // Adds body bytes (the last ones with `last`) and waits until the stream
  // has room for more; false once the stream has closed.
  boost::asio::awaitable<bool> push(std::shared_ptr<Stream> stream, std::string bytes, bool last);
  boost::asio::awaitable<Head> head(std::shared_ptr<Stream> stream);
  boost::asio::awaitable<Piece> take(std::shared_ptr<Stream> stream);

 private:
  enum class State { kConnecting, kReady, kHttp1, kFailed, kClosed };

  static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                       size_t name_length, const uint8_t* value, size_t value_length, uint8_t,
                       void* user);
  static int on_data(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data,
                     size_t length, void* user);
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user);
  static int on_close(nghttp2_session*, int32_t stream_id, uint32_t error_code, void* user);

  boost::asio::awaitable<void> run(Connect connect);
  boost::asio::awaitable<void> write_loop();
  bool set_up_session();
  // Once the connection has ended: every stream fails with `why`.
  void end_all(const std::string& why);
  void release();
  void arm_idle();
  std::shared_ptr<Stream> find(int32_t stream_id) const;

  boost::asio::any_io_executor executor_;
  const std::chrono::seconds idle_;
  std::optional<AnyStream> stream_;
  h2::SessionPtr session_;
  std::map<int32_t, std::shared_ptr<Stream>> streams_;
  State state_ = State::kConnecting;
  bool closing_ = false;
  std::string failure_;
  WakeSignal ready_;
  WakeSignal writer_wake_;
  bool writing_ = false;
  boost::asio::steady_timer idle_timer_;
  std::vector<uint8_t> input_;
  std::atomic<bool> usable_{true};
  std::atomic<int> reserved_{0};
  // The server's stream limit (nghttp2's assumption until its SETTINGS).
  std::atomic<int> limit_{100};
  // The last stream the server's GOAWAY says it processed; none before one.
  std::optional<int32_t> goaway_last_;
};

}  // namespace korva
