// The access-management service as the rest of the module sees it: one
// process-wide VexService, started in the background and published once the
// server has been reached. Through it the interceptors look up MCP tool
// identifiers (cached for the life of the process) and upload audits of LLM
// and tool calls; a rejected upload is sent once more under the machine's
// MAC address.
#pragma once

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "module_defs/module_policy.h"
#include "vex/agent_key.h"
#include "vex_client/src/lib/vex_client_api.h"

namespace korva::vex {

class VexService {
 public:
  // Builds the runtime, connects (bounded by connect_bound) and starts the
  // NAC-auth subscription; the service, or the error text.
  static std::variant<std::shared_ptr<VexService>, std::string> create(
      const AgentIdentityConfig& config);

  ~VexService();
  VexService(const VexService&) = delete;
  // Stops the runtime (and with it the NAC-auth subscription) and cancels
  // every open call; calls made afterwards still work.
  void shutdown();
  VexService& operator=(const VexService&) = delete;

  boost::asio::awaitable<std::optional<uint32_t>> mcp_tool_mapping_query(std::string server_url,
                                                                         std::string tool_name);
  boost::asio::awaitable<void> sync_llm_call(AgentKey key, std::string llm, std::string url,
                                             int64_t in_tokens, int64_t out_tokens);
  boost::asio::awaitable<void> sync_tool_call(AgentKey key, std::string server_url,
                                              std::string tool_name, bool permitted);

 private:
  VexService(std::unique_ptr<boost::asio::thread_pool> runtime,
             std::unique_ptr<vex_client::VexClientApi> client);

  // Sends one upload and logs its answer; true when the server rejected it.
  // The arguments live in the caller's frame, which awaits this one.
  boost::asio::awaitable<bool> send_audit(const AgentKey& key,
                                          const vex_client::AgentAction& action, uint64_t msg_id);
  // A rejected upload, once more under the machine's MAC address.
  boost::asio::awaitable<void> retry_audit(AgentKey key, vex_client::AgentAction action,
                                           uint64_t msg_id, std::string retry_detail);

  std::unique_ptr<boost::asio::thread_pool> runtime_;
  std::unique_ptr<vex_client::VexClientApi> client_;
  std::mutex cache_mutex_;
  // (server URL, tool name) -> identifier; none: the server did not list it.
  std::map<std::pair<std::string, std::string>, std::optional<uint32_t>> tool_cache_;
  std::atomic<uint64_t> msg_counter_{0};
};

// Returns at once: with an empty backend_url logs that the component is off;
// otherwise starts a thread that retries VexService::create until it
// succeeds and then publishes the service. A retry still running from an
// earlier call is stopped first.
void start_service(const AgentIdentityConfig& config);

// Stops the start-up retry and joins its thread: its wait between attempts
// ends at once, an attempt still connecting gives up within a second, any
// other step of it completes (bounded by startup_wait).
// A service already published is shut down and taken back, so that no call
// of it stays open for gRPC to answer into this library once the host has
// unloaded it; a later start_service publishes a new one.
void stop_service();

// Ends the connects under way and cancels every call to the
// access-management service still open, and waits until gRPC is done with
// them (see vex_client::end_connection_watches and
// vex_client::clients::CancelOpenCalls).
void end_open_calls();

// The published service, or null while off or still starting.
std::shared_ptr<VexService> get_service();

// The bound of one connection attempt and the wait between attempts:
// max(request_timeout_seconds, 10) seconds.
std::chrono::seconds startup_wait(uint64_t request_timeout_seconds);

// Tests only: replaces the wait between start-up attempts.
void set_retry_wait_for_testing(std::optional<std::chrono::milliseconds> wait);

}  // namespace korva::vex
