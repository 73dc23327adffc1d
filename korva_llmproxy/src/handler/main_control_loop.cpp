#include "handler/main_control_loop.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "dashboard/server.h"
#include "dashboard/stop_signal.h"
#include "handler/connection_limit.h"
#include "handler/descriptor_budget.h"
#include "handler/handler_log.h"
#include "proxy/flow_store.h"
#include "platform/TcpSocketOwner.h"
#include "proxy/port_selector.h"

namespace korva::handler {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// The connections taken from the accept queue in one go: enough to keep up
// with a burst, few enough that the loop soon sees its other events.
constexpr size_t kAcceptBatch = 256;
// How many 10 ms waits a restarted dashboard gives the stopped one to close.
constexpr int kDashboardEndWaits = 500;

// What the loop waits for, pushed on its strand: the control channel has
// something, an accept finished, or the pause after a failed one is over.
// `listener` names the listener an accept or pause belongs to, so the
// completions of a listener closed meanwhile are told apart.
struct LoopEvent {
  enum class Kind { kControl, kAccepted, kResume, kRetryStart };
  Kind kind = Kind::kControl;
  uint64_t listener = 0;
  error_code error;

  static LoopEvent control() { return LoopEvent{}; }
  static LoopEvent accepted(uint64_t listener, error_code error) {
    LoopEvent event;
    event.kind = Kind::kAccepted;
    event.listener = listener;
    event.error = error;
    return event;
  }
  // `listener` here: the number of the start attempt it retries.
  static LoopEvent retry_start(uint64_t attempt) {
    LoopEvent event;
    event.kind = Kind::kRetryStart;
    event.listener = attempt;
    return event;
  }
  static LoopEvent resume(uint64_t listener) {
    LoopEvent event;
    event.kind = Kind::kResume;
    event.listener = listener;
    return event;
  }
};

class Inbox {
 public:
  explicit Inbox(const asio::any_io_executor& strand) : wake_(strand) {}

  void push(LoopEvent event) {
    events_.push_back(std::move(event));
    wake_.cancel();
  }
  asio::awaitable<LoopEvent> next() {
    while (events_.empty()) {
      wake_.expires_at(asio::steady_timer::time_point::max());
      error_code cancelled;
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    }
    LoopEvent event = std::move(events_.front());
    events_.pop_front();
    co_return event;
  }

 private:
  asio::steady_timer wake_;
  std::deque<LoopEvent> events_;
};

struct ServerState {
  std::shared_ptr<dashboard::StopSignal> dashboard_stop;
  // Set once the last dashboard started has closed its listener.
  std::shared_ptr<std::atomic<bool>> dashboard_ended;
  // The disable stopped a running dashboard: the enable starts it again.
  bool dashboard_paused = false;
  std::optional<tcp::acceptor> listener;
  std::shared_ptr<LeafCache> leaf_cache;
  uint16_t port = 0;
  uint16_t dashboard_port = 0;
  bool enabled = false;
  // Counts the listeners opened; the current one's number.
  uint64_t listener_serial = 0;
  // What the current listener's connections are served with.
  std::shared_ptr<const ProxyServices> connection_services;
};

class ControlLoop {
 public:
  ControlLoop(LoopInputs inputs, asio::any_io_executor strand)
      : in_(std::move(inputs)),
        strand_(std::move(strand)),
        inbox_(std::make_shared<Inbox>(strand_)),
        limit_(bounded_connection_limit(in_.policy.proxy.max_connections, descriptor_limit()),
               in_.policy.proxy.max_connections_uid_share) {
    state_.enabled = in_.feature_on;
    state_.leaf_cache = in_.leaf_cache;
  }

  asio::awaitable<void> run() {
    co_await start_servers();
    accept_next();
    in_.control.on_ready([strand = strand_, inbox = inbox_] {
      asio::post(strand, [inbox] { inbox->push(LoopEvent::control()); });
    });
    // Commands sent before the loop began.
    inbox_->push(LoopEvent::control());
    for (bool done = false; !done;) {
      LoopEvent event = co_await inbox_->next();
      switch (event.kind) {
        case LoopEvent::Kind::kControl:
          done = co_await drain_control();
          break;
        case LoopEvent::Kind::kAccepted:
          if (event.listener == state_.listener_serial && state_.listener) handle_accept(event);
          break;
        case LoopEvent::Kind::kResume:
          if (event.listener == state_.listener_serial) accept_next();
          break;
        case LoopEvent::Kind::kRetryStart:
          if (event.listener == start_attempt_ && state_.enabled && !state_.listener) {
            co_await retry_start();
          }
          break;
      }
    }
    in_.control.on_ready(nullptr);
  }

 private:
  void log(const std::string& text, int32_t level) const {
    handler::log(*in_.callback, in_.module_id, text, level);
  }

  asio::awaitable<void> start_servers() {
    if (!state_.enabled) {
      log("Feature disabled, waiting for enable signal...", kInfo);
      co_return;
    }
    log("Feature enabled, starting proxy server...", kInfo);
    std::variant<ProxyListener, std::string> started =
        co_await start_proxy_server(*in_.callback, in_.module_id, in_.policy);
    if (ProxyListener* listener = std::get_if<ProxyListener>(&started)) {
      take_listener(std::move(*listener), co_await load_upstream_tls());
      log("Proxy server started on port " + std::to_string(state_.port), kInfo);
    } else {
      log("Failed to start proxy: " + std::get<std::string>(started) + "; trying again",
          kError);
      schedule_start_retry();
    }
    if (in_.policy.dashboard.enabled) start_dashboard();
  }

  void start_dashboard() {
    const DashboardConfig& config = in_.policy.dashboard;
    flow_store::init(config.max_flows, config.max_body_size, in_.blocking);
    auto stop = std::make_shared<dashboard::StopSignal>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    state_.dashboard_stop = stop;
    state_.dashboard_ended = ended;
    state_.dashboard_port = config.port;
    asio::co_spawn(
        asio::make_strand(in_.runtime),
        run_dashboard(flow_store::get(), config, stop, in_.callback, in_.module_id, ended),
        asio::detached);
  }

  // The dashboard the disable stopped comes back with the proxy, once it
  // has let its port go (bounded: it closes as soon as its strand runs).
  asio::awaitable<void> restart_dashboard() {
    if (!state_.dashboard_paused || state_.dashboard_stop) co_return;
    state_.dashboard_paused = false;
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int wait = 0; wait < kDashboardEndWaits && state_.dashboard_ended &&
                       !state_.dashboard_ended->load();
         ++wait) {
      pause.expires_after(std::chrono::milliseconds(10));
      error_code ignored;
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    start_dashboard();
  }

  // Runs until the stop signal is sent. The start is announced only once
  // the port is listened on. While another program holds the port, the
  // failure is logged once, with the holder's account and process where the
  // kernel tells them, and the port is tried again with a growing pause.
  static asio::awaitable<void> run_dashboard(std::shared_ptr<FlowSink> store,
                                             DashboardConfig config,
                                             std::shared_ptr<dashboard::StopSignal> stop,
                                             std::shared_ptr<CallbackSlot> callback,
                                             std::string module_id,
                                             std::shared_ptr<std::atomic<bool>> ended) {
    const std::string port = std::to_string(config.port);
    std::function<void()> announce = [callback, module_id, port] {
      handler::log(*callback, module_id, "Dashboard server started on port " + port, kInfo);
    };
    // However it ends, the port is free again once this returns.
    struct MarkEnded {
      std::shared_ptr<std::atomic<bool>> ended;
      ~MarkEnded() { ended->store(true); }
    } mark_ended{std::move(ended)};
    auto pause = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    std::chrono::seconds wait{1};
    for (bool told = false;;) {
      const std::optional<std::string> failure =
          co_await dashboard::server::run(store, config, stop, announce);
      if (!failure) co_return;
      const bool in_use = *failure == error_code(asio::error::address_in_use).message();
      if (!in_use) {
        handler::log(*callback, module_id,
                     "Dashboard server failed on port " + port + ": " + *failure, kError);
        co_return;
      }
      if (!told) {
        told = true;
        handler::log(*callback, module_id,
                     "Dashboard server failed on port " + port + ": " + *failure +
                         port_holder(config.port) + "; trying again until it is free",
                     kError);
      }
      stop->on_send([pause, stopped] {
        stopped->store(true);
        asio::post(pause->get_executor(), [pause] { pause->cancel(); });
      });
      pause->expires_after(wait);
      error_code ignored;
      co_await pause->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      stop->on_send(nullptr);
      if (stopped->load()) co_return;
      wait = std::min(wait * 2, std::chrono::seconds(30));
    }
  }

  // " (held by uid U, pid P)" for the socket listening on 127.0.0.1:`port`,
  // as far as the kernel and /proc tell.
  static std::string port_holder(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    TcpSocketOwner owners;
    std::optional<TcpSocketOwner::Owner> owner =
        owners.OfListener(reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    if (!owner) return "";
    std::string text = " (held by uid " + std::to_string(owner->uid);
    if (const pid_t pid = TcpSocketOwner::ProcessOfSocket(owner->inode); pid > 0) {
      text += ", pid " + std::to_string(pid);
    }
    return text + ")";
  }

  // The listener's upstream TLS, made on the blocking executor: reading
  // the trust store takes a while and must not hold up the I/O threads.
  asio::awaitable<SharedUpstreamTls> load_upstream_tls() {
    std::optional<SharedUpstreamTls> loaded = co_await asio::co_spawn(
        in_.blocking,
        []() -> asio::awaitable<std::optional<SharedUpstreamTls>> {
          co_return UpstreamTlsContexts::load();
        },
        asio::use_awaitable);
    co_return std::move(*loaded);
  }

  void take_listener(ProxyListener listener, SharedUpstreamTls upstream_tls) {
    state_.listener.emplace(std::move(listener.acceptor));
    // Non-blocking, so that accept_waiting can take what is queued and stop.
    error_code ignored;
    state_.listener->non_blocking(true, ignored);
    state_.port = listener.port;
    ++state_.listener_serial;
    out_of_descriptors_ = false;
    auto services = std::make_shared<ProxyServices>();
    services->policy = std::make_shared<const ModulePolicy>(in_.policy);
    services->callback = in_.callback;
    services->module_id = in_.module_id;
    services->leaf_cache = state_.leaf_cache;
    services->port = listener.port;
    services->blocking = in_.blocking;
    services->handshake_executor = in_.handshake_executor;
    services->upstream_tls = std::move(upstream_tls);
    // Upstream HTTP/2 sessions are shared by the listener's connections
    // of each connection thread.
    services->h2_sessions = std::make_shared<H2SessionPool>();
    services->idle_connections = std::make_shared<IdleConnections>();
    state_.connection_services = std::move(services);
    in_.services->follow_listener(in_.policy, state_.port);
  }

  void close_listener() {
    const bool had_listener = state_.listener.has_value();
    state_.listener.reset();
    state_.connection_services.reset();
    state_.port = 0;
    if (had_listener) in_.services->follow_listener(in_.policy, 0);
  }

  void stop_dashboard() {
    if (std::shared_ptr<dashboard::StopSignal> stop = std::move(state_.dashboard_stop)) {
      stop->send();
    }
  }

  // The socket carries the connection's executor, so that everything the
  // connection runs (its streams' tasks, its upstream sockets) stays there.
  asio::any_io_executor next_connection_executor() {
    return in_.connection_executor ? in_.connection_executor() : asio::make_strand(in_.runtime);
  }

  // Waits until the listener has connections waiting; accept_waiting
  // takes them.
  void accept_next() {
    if (!state_.listener) return;
    state_.listener->async_wait(
        tcp::acceptor::wait_read,
        asio::bind_executor(strand_, [inbox = inbox_, serial = state_.listener_serial](
                                         error_code error) {
          inbox->push(LoopEvent::accepted(serial, error));
        }));
  }

  void handle_accept(const LoopEvent& event) {
    bool all_places_taken = false;
    const error_code error = event.error ? event.error : accept_waiting(all_places_taken);
    // The place's end wakes the loop; until then clients wait queued.
    if (!error && all_places_taken) return;
    if (error) {
      // Out of descriptors the client stays queued: one line says so until
      // an accept succeeds again.
      const bool descriptors = error == boost::system::errc::too_many_files_open ||
                               error == boost::system::errc::too_many_files_open_in_system;
      if (!descriptors) {
        log("Accept error: " + error.message(), kError);
      } else if (!out_of_descriptors_) {
        out_of_descriptors_ = true;
        log("Accept error: " + error.message() +
                ": new connections wait queued until descriptors are free (descriptor limit " +
                std::to_string(descriptor_limit()) + ", " + std::to_string(limit_.open()) +
                " connections open)",
            kError);
      }
      in_.accept_pause(strand_, [strand = strand_, inbox = inbox_,
                                 serial = state_.listener_serial] {
        asio::post(strand, [inbox, serial] { inbox->push(LoopEvent::resume(serial)); });
      });
      return;
    }
    accept_next();
  }

  // An accepted descriptor on its way to its connection's context, closed
  // if it never gets there.
  struct Accepted {
    int handle;
    ConnectionLimit::Place place;

    Accepted(int fd, ConnectionLimit::Place taken) : handle(fd), place(std::move(taken)) {}
    Accepted(Accepted&& other) noexcept
        : handle(std::exchange(other.handle, -1)), place(std::move(other.place)) {}
    Accepted& operator=(Accepted&&) = delete;
    ~Accepted() {
      if (handle >= 0) ::close(handle);
    }
  };
  using Handoffs = std::vector<std::pair<asio::any_io_executor, std::vector<Accepted>>>;

  // A burst of clients fills the kernel's accept queue much faster than
  // one connection a loop turn takes, and a client waits there behind every
  // connection queued before it. So the loop takes what waits, up to a
  // batch, and does little for each: it takes the descriptor, and each
  // context gets its share of the batch in one hand-off and registers and
  // starts those connections itself. Registered here, each made the accept
  // thread contend with a context's thread for that context's epoll set.
  // Every place taken: nothing more is accepted (the kernel queues the new
  // clients). Once one is queued, the oldest idle connection is closed,
  // `all_places_taken` is set and the end of a connection pushes the resume
  // that accepts again.
  error_code accept_waiting(bool& all_places_taken) {
    error_code error;
    const tcp::endpoint local = state_.listener->local_endpoint(error);
    if (error) return error;
    Handoffs handoffs;
    for (size_t taken = 0; taken < kAcceptBatch; ++taken) {
      if (limit_.full()) {
        // Every place is taken. With no client queued the listener is
        // watched again; a client that waits gets the place of the
        // connection that has waited longest for its next request, else the
        // next one to end.
        if (!client_waits()) break;
        state_.connection_services->idle_connections->close_oldest();
        if (wait_for_place()) {
          all_places_taken = true;
          break;
        }
      }
      const int handle = ::accept4(state_.listener->native_handle(), nullptr, nullptr,
                                   SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (handle >= 0) {
        out_of_descriptors_ = false;
        take_connection(handle, handoffs);
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // A client that gave up while queued.
      if (errno == ECONNABORTED || errno == EINTR) continue;
      error = error_code(errno, boost::system::system_category());
      break;
    }
    for (auto& [executor, accepted] : handoffs) {
      asio::post(executor, [executor, protocol = local.protocol(), services = in_.services,
                            inputs = state_.connection_services,
                            accepted = std::move(accepted)]() mutable {
        for (Accepted& connection : accepted) {
          tcp::socket socket(executor);
          error_code ignored;
          socket.assign(protocol, connection.handle, ignored);
          if (ignored) continue;
          connection.handle = -1;
          asio::co_spawn(executor,
                         spawn_connection(services, std::move(socket), inputs,
                                          std::move(connection.place)),
                         asio::detached);
        }
      });
    }
    return error;
  }

  // True when a client waits in the listener's accept queue.
  bool client_waits() {
    pollfd waiting{state_.listener->native_handle(), POLLIN, 0};
    return ::poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN) != 0;
  }

  // Arms the wake for the next free place; false when one freed meanwhile.
  bool wait_for_place() {
    const bool armed = limit_.wake_when_free(
        [strand = strand_, inbox = inbox_, serial = state_.listener_serial] {
          asio::post(strand, [inbox, serial] { inbox->push(LoopEvent::resume(serial)); });
        });
    const auto now = std::chrono::steady_clock::now();
    if (armed && (!last_full_warning_ || now - *last_full_warning_ >= std::chrono::seconds(10))) {
      last_full_warning_ = now;
      // Held to fewer than the policy's by the descriptors, it says so.
      const std::string bound =
          limit_.max() == in_.policy.proxy.max_connections
              ? std::string()
              : " (what the descriptor limit of " + std::to_string(descriptor_limit()) +
                    " leaves room for, at " + std::to_string(kDescriptorsPerConnection) +
                    " a connection)";
      log("Connection limit of " + std::to_string(limit_.max()) + bound +
              " reached: new connections wait until one ends",
          kWarning);
    }
    return armed;
  }

  void take_connection(int handle, Handoffs& handoffs) {
    std::optional<uid_t> uid;
    if (limit_.uid_share() != 0) {
      if (std::optional<TcpSocketOwner::Owner> owner = owners_.OfPeer(handle)) uid = owner->uid;
    }
    std::optional<ConnectionLimit::Place> place = limit_.take(uid);
    if (!place) {
      ::close(handle);
      if (std::optional<std::string> warning = limit_.refusal_warning()) log(*warning, kWarning);
      return;
    }
    if (in_.policy.logging.log_connections) {
      tcp::endpoint peer;
      socklen_t length = static_cast<socklen_t>(peer.capacity());
      if (::getpeername(handle, peer.data(), &length) == 0) {
        peer.resize(length);
        log("Accepted connection from: " + peer.address().to_string() + ":" +
                std::to_string(peer.port()),
            kInfo);
      }
    }
    asio::any_io_executor executor = next_connection_executor();
    for (auto& [to, accepted] : handoffs) {
      if (to == executor) {
        accepted.emplace_back(handle, std::move(*place));
        return;
      }
    }
    handoffs.emplace_back(std::move(executor), std::vector<Accepted>{});
    handoffs.back().second.emplace_back(handle, std::move(*place));
  }

  // `place` is held until the connection is over.
  static asio::awaitable<void> spawn_connection(std::shared_ptr<ModuleServices> services,
                                                tcp::socket socket,
                                                std::shared_ptr<const ProxyServices> inputs,
                                                [[maybe_unused]] ConnectionLimit::Place place) {
    co_await services->serve_connection(std::move(socket), std::move(inputs));
  }

  // Handles what the channel holds; true when the loop ends.
  asio::awaitable<bool> drain_control() {
    for (;;) {
      const ControlReceived received = in_.control.try_receive();
      if (received.kind == ControlReceived::Kind::kEmpty) co_return false;
      if (co_await handle_control_command(received)) co_return true;
    }
  }

  asio::awaitable<bool> handle_control_command(const ControlReceived& received) {
    switch (received.kind) {
      case ControlReceived::Kind::kLagged:
        log("Control channel lagged by " + std::to_string(received.missed) + " messages",
            kWarning);
        co_return false;
      case ControlReceived::Kind::kClosed:
        log("Control channel closed, exiting", kError);
        co_return true;
      case ControlReceived::Kind::kEmpty:
        co_return false;
      case ControlReceived::Kind::kCommand:
        break;
    }
    switch (received.command) {
      case ControlCommand::kEnable:
        if (!state_.enabled) co_await enable();
        co_return false;
      case ControlCommand::kDisable:
        if (state_.enabled) {
          log("Disable command received, stopping proxy...", kInfo);
          cancel_start_retry();
          close_listener();
          state_.enabled = false;
          state_.dashboard_paused = state_.dashboard_stop != nullptr;
          stop_dashboard();
          log("Proxy and dashboard servers stopped", kInfo);
        }
        co_return false;
      case ControlCommand::kShutdown:
        log("Shutdown command received, exiting main loop", kInfo);
        cancel_start_retry();
        close_listener();
        stop_dashboard();
        co_return true;
    }
    co_return false;
  }

  asio::awaitable<void> enable() {
    log("Enable command received, starting proxy...", kInfo);
    std::variant<ProxyListener, std::string> started =
        co_await start_proxy_server(*in_.callback, in_.module_id, in_.policy);
    if (ProxyListener* listener = std::get_if<ProxyListener>(&started)) {
      take_listener(std::move(*listener), co_await load_upstream_tls());
      state_.enabled = true;
      log("Proxy server restarted on port " + std::to_string(state_.port), kInfo);
      accept_next();
      co_await restart_dashboard();
    } else {
      log("Failed to restart proxy: " + std::get<std::string>(started) + "; trying again",
          kError);
      schedule_start_retry();
    }
  }

  // The listener could not be opened: tried again after a pause that
  // doubles up to a minute, quietly (the failure was said once), until it
  // opens or the proxy is disabled.
  void schedule_start_retry() {
    start_retry_pause_ = start_retry_pause_ == std::chrono::seconds(0)
                             ? std::chrono::seconds(1)
                             : std::min(start_retry_pause_ * 2, std::chrono::seconds(60));
    start_retry_.expires_after(start_retry_pause_);
    start_retry_.async_wait(
        asio::bind_executor(strand_, [inbox = inbox_, attempt = start_attempt_](error_code error) {
          if (!error) inbox->push(LoopEvent::retry_start(attempt));
        }));
  }

  asio::awaitable<void> retry_start() {
    std::variant<ProxyListener, std::string> started =
        co_await start_proxy_server(*in_.callback, in_.module_id, in_.policy);
    ProxyListener* listener = std::get_if<ProxyListener>(&started);
    if (listener == nullptr) {
      schedule_start_retry();
      co_return;
    }
    take_listener(std::move(*listener), co_await load_upstream_tls());
    start_retry_pause_ = std::chrono::seconds(0);
    log("Proxy server started on port " + std::to_string(state_.port), kInfo);
    accept_next();
  }

  // Ends a pending retry: the proxy was disabled or the loop ends.
  void cancel_start_retry() {
    ++start_attempt_;
    start_retry_pause_ = std::chrono::seconds(0);
    start_retry_.cancel();
  }

  LoopInputs in_;
  asio::any_io_executor strand_;
  std::shared_ptr<Inbox> inbox_;
  ConnectionLimit limit_;
  TcpSocketOwner owners_;
  std::optional<std::chrono::steady_clock::time_point> last_full_warning_;
  // Set by a failed accept for want of descriptors, until one succeeds.
  bool out_of_descriptors_ = false;
  asio::steady_timer start_retry_{strand_};
  std::chrono::seconds start_retry_pause_{0};
  uint64_t start_attempt_ = 0;
  ServerState state_;
};

asio::awaitable<void> main_control_loop(LoopInputs inputs) {
  ControlLoop loop(std::move(inputs), co_await asio::this_coro::executor);
  co_await loop.run();
}

}  // namespace

AcceptPause timed_accept_pause(std::chrono::milliseconds pause) {
  return [pause](asio::any_io_executor loop, std::function<void()> resume) {
    auto timer = std::make_shared<asio::steady_timer>(loop, pause);
    timer->async_wait([timer, resume = std::move(resume)](error_code) { resume(); });
  };
}

void launch_main_control_loop(LoopInputs inputs) {
  const asio::any_io_executor runtime = inputs.runtime;
  asio::co_spawn(asio::make_strand(runtime), main_control_loop(std::move(inputs)),
                 asio::detached);
}

asio::awaitable<std::variant<ProxyListener, std::string>> start_proxy_server(
    const CallbackSlot& callback, const std::string& module_id, const ModulePolicy& policy) {
  IoResult<port_selector::Listener> selected =
      co_await port_selector::select_port(policy.proxy.port_start, policy.proxy.port_end);
  if (!selected.ok() && selected.error().kind == std::errc::address_in_use) {
    // Another program (any account may bind loopback ports) holds the whole
    // range: a free port serves as well, since the redirect rules follow
    // the bound port.
    const std::string taken = selected.error().message;
    selected = co_await port_selector::select_free_port();
    if (selected.ok()) {
      log(callback, module_id,
          taken + ": the proxy listens on port " + std::to_string(selected.value().port) +
              " instead",
          kWarning);
    }
  }
  if (!selected.ok()) co_return "No available port: " + selected.error().message;
  const uint16_t port = selected.value().port;
  log(callback, module_id,
      "Proxy listening on " + policy.proxy.bind_address + ":" + std::to_string(port), kInfo);

  error_code error;
  const asio::ip::address address = asio::ip::make_address(policy.proxy.bind_address, error);
  if (error) co_return "Failed to bind listener: " + error.message();
  // The selector's socket already listens on 127.0.0.1:port: keeping it
  // leaves no moment in which another program could take the port.
  if (address == asio::ip::address_v4::loopback()) {
    co_return ProxyListener{std::move(selected.value().acceptor), port};
  }
  selected.value().acceptor.close();
  tcp::acceptor acceptor(co_await asio::this_coro::executor);
  const tcp::endpoint endpoint(address, port);
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) co_return "Failed to bind listener: " + error.message();
  co_return ProxyListener{std::move(acceptor), port};
}

}  // namespace korva::handler
