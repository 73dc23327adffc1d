// In-process stand-ins for the services the MCP and LLM screenings use:
// an access-management service with a scripted tool mapping that records
// the audits it is given (and can hang instead of answering), a layer-2
// gateway that records its requests and answers, refuses or throws, and
// the set of services with a fixed agent for every client.
#pragma once

#include <utility>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "screening/screening_services.h"

class FakeAccessService final : public korva::screening::AccessService {
 public:
  struct ToolAudit {
    korva::vex::AgentKey key;
    std::string server_url;
    std::string tool_name;
    bool permitted;
  };
  struct LlmAudit {
    korva::vex::AgentKey key;
    std::string llm;
    std::string url;
    int64_t in_tokens;
    int64_t out_tokens;
  };

  // (server URL, tool name) -> id.
  void SetToolId(const std::string& url, const std::string& tool, uint32_t id) {
    std::lock_guard lock(mutex_);
    ids_[{url, tool}] = id;
  }
  // Every call then waits (for an hour) instead of answering.
  void Hang() {
    std::lock_guard lock(mutex_);
    hang_ = true;
  }

  boost::asio::awaitable<std::optional<uint32_t>> tool_id(std::string server_url,
                                                          std::string tool_name) override {
    co_await MaybeHang();
    std::lock_guard lock(mutex_);
    queries_.push_back(server_url + " " + tool_name);
    const auto id = ids_.find({server_url, tool_name});
    if (id == ids_.end()) co_return std::nullopt;
    co_return id->second;
  }
  boost::asio::awaitable<void> audit_tool_call(korva::vex::AgentKey key, std::string server_url,
                                               std::string tool_name, bool permitted) override {
    co_await MaybeHang();
    std::lock_guard lock(mutex_);
    tool_audits_.push_back({key, server_url, tool_name, permitted});
  }
  boost::asio::awaitable<void> audit_llm_call(korva::vex::AgentKey key, std::string llm,
                                              std::string url, int64_t in_tokens,
                                              int64_t out_tokens) override {
    co_await MaybeHang();
    std::lock_guard lock(mutex_);
    llm_audits_.push_back({key, llm, url, in_tokens, out_tokens});
  }

  std::vector<ToolAudit> tool_audits() const {
    std::lock_guard lock(mutex_);
    return tool_audits_;
  }
  std::vector<LlmAudit> llm_audits() const {
    std::lock_guard lock(mutex_);
    return llm_audits_;
  }
  std::vector<std::string> queries() const {
    std::lock_guard lock(mutex_);
    return queries_;
  }

 private:
  boost::asio::awaitable<void> MaybeHang() {
    bool hang;
    {
      std::lock_guard lock(mutex_);
      hang = hang_;
    }
    if (!hang) co_return;
    boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor,
                                      std::chrono::hours(1));
    co_await forever.async_wait(boost::asio::use_awaitable);
  }

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, uint32_t> ids_;
  bool hang_ = false;
  std::vector<std::string> queries_;
  std::vector<ToolAudit> tool_audits_;
  std::vector<LlmAudit> llm_audits_;
};

class FakeGateway final : public korva::screening::PermissionGateway {
 public:
  enum class Answer { kApprove, kDeny, kThrow };
  struct Request {
    uint16_t agent_type_id;
    uint16_t tool_id;
    bool operator==(const Request&) const = default;
  };

  void SetAnswer(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
  }
  // `approved` decides each request instead of the fixed answer.
  void SetDecision(std::function<bool(const Request&)> approved) {
    std::lock_guard lock(mutex_);
    decide_ = std::move(approved);
  }

  bool auth_request(uint16_t agent_type_id, uint16_t tool_id) override {
    std::lock_guard lock(mutex_);
    requests_.push_back({agent_type_id, tool_id});
    if (decide_) return decide_(requests_.back());
    if (answer_ == Answer::kThrow) throw std::runtime_error("gateway exploded");
    return answer_ == Answer::kApprove;
  }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  Answer answer_ = Answer::kApprove;
  std::function<bool(const Request&)> decide_;
  std::vector<Request> requests_;
};

class FakeScreeningServices final : public korva::screening::ScreeningServices {
 public:
  std::shared_ptr<FakeAccessService> access_service = std::make_shared<FakeAccessService>();
  std::shared_ptr<FakeGateway> gateway_service = std::make_shared<FakeGateway>();
  bool l2auth = true;
  bool access_up = true;
  bool gateway_up = true;
  // The agent behind every client address; none: no agent found.
  std::optional<korva::vex::AgentIdentityInfo> agent;

  std::shared_ptr<korva::screening::AccessService> access() const override {
    return access_up ? access_service : nullptr;
  }
  std::shared_ptr<korva::screening::PermissionGateway> gateway() const override {
    return gateway_up ? gateway_service : nullptr;
  }
  bool is_l2auth() const override { return l2auth; }
  std::optional<korva::vex::AgentIdentityInfo> identity_for(
      const std::optional<boost::asio::ip::tcp::endpoint>& client) const override {
    if (!client) return std::nullopt;
    return agent;
  }
};
