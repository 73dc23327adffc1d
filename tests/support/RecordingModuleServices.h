// The AI-traffic module's services for tests of its lifecycle: every call
// is recorded by name, the identity layer's start fails or succeeds as set,
// and every accepted proxy connection is echoed back byte for byte.
#pragma once

// Boost 1.74's awaitable.hpp needs <utility> first.
#include <utility>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "handler/module_services.h"

class RecordingModuleServices final : public korva::handler::ModuleServices {
 public:
  void set_global_callback(std::shared_ptr<korva::CallbackSlot>) override {
    Record("set_global_callback");
  }
  void clear_global_callback() override { Record("clear_global_callback"); }
  void init_identity_manager(const korva::AgentIdentityConfig&) override {
    Record("init_identity_manager");
  }
  void start_vex_service(const korva::AgentIdentityConfig&) override {
    Record("start_vex_service");
  }
  void stop_vex_service() override { Record("stop_vex_service"); }
  void init_vexl2auth(const korva::Vexl2AuthConfig&, const std::string& product_path) override {
    Record("init_vexl2auth " + product_path);
  }
  std::unique_ptr<korva::handler::IdentityLayer> new_identity_layer() override {
    return std::make_unique<Identity>(*this);
  }
  void follow_listener(const korva::ModulePolicy&, uint16_t listen_port) override {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ports_.push_back(listen_port);
  }

  boost::asio::awaitable<void> serve_connection(
      boost::asio::ip::tcp::socket socket,
      std::shared_ptr<const korva::ProxyServices> services) override {
    Record("serve_connection " + std::to_string(services->port));
    char data[4096];
    for (;;) {
      boost::system::error_code error;
      const size_t read = co_await socket.async_read_some(
          boost::asio::buffer(data), boost::asio::redirect_error(boost::asio::use_awaitable, error));
      if (error) co_return;
      co_await boost::asio::async_write(socket, boost::asio::buffer(data, read),
                                        boost::asio::redirect_error(boost::asio::use_awaitable, error));
      if (error) co_return;
    }
  }

  void FailIdentityStart(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    identity_failure_ = std::move(text);
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The ports follow_listener was given, in order.
  std::vector<uint16_t> listener_ports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listener_ports_;
  }

 private:
  class Identity final : public korva::handler::IdentityLayer {
   public:
    explicit Identity(RecordingModuleServices& services) : services_(services) {}
    std::optional<std::string> start(const korva::ModulePolicy& policy) override {
      services_.Record("start_agent_identity " + policy.agent_identity.watchkin);
      std::lock_guard<std::mutex> lock(services_.mutex_);
      return services_.identity_failure_;
    }
    void stop() override { services_.Record("stop_agent_identity"); }

   private:
    RecordingModuleServices& services_;
  };

  void Record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<uint16_t> listener_ports_;
  std::optional<std::string> identity_failure_;
};
