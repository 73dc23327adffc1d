// The AI-traffic module's dashboard server on a free port of 127.0.0.1,
// running on a thread of its own over a real flow store, for tests that
// talk to it over HTTP. The module's log goes to `log()`. Its access token
// is made in the state folder: tests point that at a folder of their own
// (ScopedRuntimeFolders) first.
#pragma once

// Boost 1.74's awaitable.hpp needs <utility> first.
#include <utility>

#include <algorithm>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "dashboard/server.h"
#include "korva/callback_slot.h"
#include "korva/module_callback.h"
#include "proxy/flow_store.h"
#include "proxy/log_utils.h"
#include "support/DashboardToken.h"
#include "support/Eventually.h"
#include "support/FakeModuleHost.h"
#include "support/LoopbackPorts.h"

class RunningDashboard {
 public:
  using Response = boost::beast::http::response<boost::beast::http::string_body>;

  // The process-wide proxy log (the first test to ask sets it).
  static FakeModuleHost& log() {
    static FakeModuleHost host;
    static const bool set = [] {
      korva::log_utils::set_global_callback(std::make_shared<korva::CallbackSlot>(
          std::make_shared<korva::ModuleCallback>(&host, "llm")));
      return true;
    }();
    (void)set;
    return host;
  }

  // Serves `store`, or a store of its own (1000 flows, 64 KiB bodies), with
  // `config` on a free port.
  explicit RunningDashboard(std::shared_ptr<korva::FlowSink> store = nullptr,
                            korva::DashboardConfig config = {})
      : store_(store ? std::move(store)
                     : std::make_shared<korva::FlowStore>(1000, 65536, blocking_.get_executor())),
        stop_(std::make_shared<korva::dashboard::StopSignal>()) {
    log();
    config.port = static_cast<uint16_t>(FreePortRange(1));
    port_ = config.port;
    done_ = boost::asio::co_spawn(io_, korva::dashboard::server::run(store_, config, stop_),
                                  boost::asio::use_future);
    thread_ = std::thread([this] { io_.run(); });
    // Waits for the server's own line rather than connecting, so that no
    // connection of the server's is open when a test begins.
    const FakeModuleHost::Line listening{
        1, "Dashboard server listening on http://127.0.0.1:" + std::to_string(port_)};
    const auto listens = [&] {
      const auto lines = log().lines();
      return std::find(lines.begin(), lines.end(), listening) != lines.end();
    };
    Eventually([&] {
      return listens() || done_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    started_ = listens();
  }
  ~RunningDashboard() {
    stop_->send();
    io_.stop();
    thread_.join();
    blocking_.join();
  }
  RunningDashboard(const RunningDashboard&) = delete;
  RunningDashboard& operator=(const RunningDashboard&) = delete;

  uint16_t port() const { return port_; }
  // The access token, as an administrator reads it.
  std::string token() const { return DashboardToken(); }
  bool started() const { return started_; }
  korva::dashboard::StopSignal& stop() { return *stop_; }
  // What run() returned, once it has.
  std::future<std::optional<std::string>>& done() { return done_; }

  // Runs `coroutine` on the server's thread and returns its result.
  template <typename T>
  T Run(boost::asio::awaitable<T> coroutine) {
    return boost::asio::co_spawn(io_, std::move(coroutine), boost::asio::use_future).get();
  }
  void Add(korva::Flow flow) {
    boost::asio::co_spawn(io_, store_->add_flow(std::move(flow)), boost::asio::use_future).get();
  }

  // Sends `request` (raw HTTP/1.1 text) on a new connection and reads the
  // answer.
  Response Send(const std::string& request) const {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::address_v4::loopback(), port_});
    boost::asio::write(socket, boost::asio::buffer(request));
    boost::beast::flat_buffer buffer;
    Response response;
    boost::beast::http::read(socket, buffer, response);
    return response;
  }

 private:
  boost::asio::thread_pool blocking_{1};
  std::shared_ptr<korva::FlowSink> store_;
  std::shared_ptr<korva::dashboard::StopSignal> stop_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  uint16_t port_ = 0;
  std::future<std::optional<std::string>> done_;
  std::thread thread_;
  bool started_ = false;
};
