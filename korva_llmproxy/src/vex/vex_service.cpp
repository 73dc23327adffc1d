#include "vex/vex_service.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <condition_variable>
#include <boost/asio/detached.hpp>
#include <future>
#include <thread>

#include "platform/ThreadName.h"
#include "proxy/log_utils.h"
#include "vex_client/src/clients/grpc_call.h"
#include "vex_client/src/lib/nac_auth_flags.h"
#include "vex_client/src/lib/vex_client.h"

namespace korva::vex {
namespace {

std::mutex g_cell_mutex;
std::shared_ptr<VexService> g_service;  // from start-up until stop_service
std::atomic<int64_t> g_retry_wait_ms{-1};

// The start-up retry thread of the process. stop() wakes its wait between
// attempts and joins it, so no thread runs this library's code once the
// module has stopped (the host may unload the library right after).
class StartupRetry {
 public:
  ~StartupRetry() { stop(); }

  // Stops a previous thread first: at most one retries at a time.
  template <typename Body>
  void start(Body body) {
    std::lock_guard<std::mutex> control(control_mutex_);
    stop_locked();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    thread_ = std::thread(std::move(body));
  }

  void stop() {
    std::lock_guard<std::mutex> control(control_mutex_);
    stop_locked();
  }

  // Waits `wait` unless stop() comes first; false once stopping.
  template <typename Duration>
  bool pause(Duration wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_for(lock, wait, [this] { return stopping_; });
  }

 private:
  void stop_locked() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::mutex control_mutex_;  // serialises start and stop
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // touched only under control_mutex_
};

StartupRetry g_startup_retry;  // declared last: destroyed (and joined) first

// Runs `make`'s coroutine on `runtime` and waits for its result, at most
// `bound`; none when the bound passed first.
template <typename Make>
auto run_on(boost::asio::thread_pool& runtime, Make make, std::chrono::seconds bound)
    -> std::optional<typename decltype(make())::value_type> {
  using Result = typename decltype(make())::value_type;
  auto promise = std::make_shared<std::promise<Result>>();
  std::future<Result> future = promise->get_future();
  boost::asio::co_spawn(
      runtime,
      [promise, make = std::move(make)]() mutable -> boost::asio::awaitable<void> {
        promise->set_value(co_await make());
      },
      boost::asio::detached);
  if (future.wait_for(bound) != std::future_status::ready) return std::nullopt;
  return future.get();
}

AgentActionAudit::AiAgentDeviceInfo device(const AgentKey& key) {
  AgentActionAudit::AiAgentDeviceInfo info;
  info.set_device_id(key.device_id);
  info.set_agent_type(key.agent_type);
  return info;
}

std::string show(const std::optional<uint32_t>& id) {
  return id ? "Some(" + std::to_string(*id) + ")" : "None";
}

}  // namespace

std::chrono::seconds startup_wait(uint64_t request_timeout_seconds) {
  // Beyond any real wait; keeps the conversion to seconds from overflowing.
  constexpr uint64_t kLongest = uint64_t{1} << 40;
  return std::chrono::seconds(std::min(std::max<uint64_t>(request_timeout_seconds, 10), kLongest));
}

void set_retry_wait_for_testing(std::optional<std::chrono::milliseconds> wait) {
  g_retry_wait_ms = wait ? wait->count() : -1;
}

VexService::VexService(std::unique_ptr<boost::asio::thread_pool> runtime,
                       std::unique_ptr<vex_client::VexClientApi> client)
    : runtime_(std::move(runtime)), client_(std::move(client)) {}

VexService::~VexService() {
  runtime_->stop();
  runtime_->join();
}

void VexService::shutdown() {
  runtime_->stop();
  runtime_->join();
  // The subscription's wake-up goes to the stopped runtime and waits there.
  end_open_calls();
}

std::variant<std::shared_ptr<VexService>, std::string> VexService::create(
    const AgentIdentityConfig& config) {
  std::unique_ptr<boost::asio::thread_pool> runtime;
  try {
    runtime = std::make_unique<boost::asio::thread_pool>();
  } catch (const std::exception& e) {
    return std::string("failed to create runtime for VEX client: ") + e.what();
  }
  auto connected = run_on(
      *runtime,
      [url = config.backend_url, timeout = config.request_timeout_seconds] {
        return vex_client::VexClient::connect(url, timeout);
      },
      startup_wait(config.request_timeout_seconds));
  if (!connected || !connected->ok()) {
    std::string inner =
        connected ? connected->error().text() : std::string("timed out connecting to VEX backend");
    runtime->stop();
    runtime->join();
    return "failed to create VEX client: " + inner;
  }
  auto client = std::make_unique<vex_client::VexClient>(std::move(connected->value()));
  const vex_client::VexClientApi* api = client.get();
  // The subscription call only spawns the subscription task; it returns at once.
  auto subscribed = run_on(
      *runtime, [api] { return api->start_nac_auth_subscription(); },
      startup_wait(config.request_timeout_seconds));
  if (subscribed && subscribed->ok()) {
    log_utils::info("[vex] AgentNacAuthNotify subscription started");
  } else {
    log_utils::warn("[vex] failed to start AgentNacAuthNotify subscription: " +
                    (subscribed ? subscribed->error().text() : std::string("timed out")) +
                    " (NAC auth flags stay at defaults)");
  }
  return std::shared_ptr<VexService>(new VexService(std::move(runtime), std::move(client)));
}

boost::asio::awaitable<std::optional<uint32_t>> VexService::mcp_tool_mapping_query(
    std::string server_url, std::string tool_name) {
  const auto key = std::make_pair(server_url, tool_name);
  {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    auto hit = tool_cache_.find(key);
    if (hit != tool_cache_.end()) {
      log_utils::info("[vex] mcp_tool_mapping_query cache hit: server=" + server_url +
                      " tool=" + tool_name + " tool_id=" + show(hit->second));
      co_return hit->second;
    }
  }
  log_utils::info("[vex] mcp_tool_mapping_query: server=" + server_url + " tool=" + tool_name);
  std::vector<std::string> urls(1, server_url);
  auto results = co_await client_->mcp_tool_mapping_query(std::move(urls));
  if (!results.ok()) {
    log_utils::error("[vex] mcp_tool_mapping_query error: server=" + server_url +
                     " err=" + results.error().text());
    co_return std::nullopt;
  }
  std::optional<uint32_t> answer;
  std::lock_guard<std::mutex> lock(cache_mutex_);
  for (const auto& result : results.value()) {
    if (result.code() != 0) {
      log_utils::warn("[vex] mcp_tool_mapping_query failed for server=" + result.mcp_server_url() +
                      ": code=" + std::to_string(result.code()) + " msg=" + result.msg());
      continue;
    }
    log_utils::info("[vex] mcp_tool_mapping_query result: server=" + result.mcp_server_url() +
                    " code=0 msg=" + result.msg() +
                    " tool_count=" + std::to_string(result.tool_list_size()));
    for (const auto& tool : result.tool_list()) {
      tool_cache_[std::make_pair(result.mcp_server_url(), tool.mcp_tool_name())] =
          tool.mcp_tool_id();
      if (tool.mcp_tool_name() == tool_name) answer = tool.mcp_tool_id();
    }
  }
  if (!answer) {
    log_utils::warn("[vex] mcp_tool not found in mapping: server=" + server_url +
                    " tool=" + tool_name);
    tool_cache_[key] = std::nullopt;
  }
  co_return answer;
}

boost::asio::awaitable<void> VexService::sync_llm_call(AgentKey key, std::string llm,
                                                       std::string url, int64_t in_tokens,
                                                       int64_t out_tokens) {
  if (!vex_client::is_audit()) {
    log_utils::info("[vex] is_audit disabled by VEX NAC auth, skipping LLM audit sync");
    co_return;
  }
  const uint64_t msg_id = msg_counter_.fetch_add(1) + 1;
  vex_client::AgentAction action;
  action.in_tokens = in_tokens;
  action.out_tokens = out_tokens;
  action.llm = llm;
  action.url = url;
  action.timestamp = std::chrono::system_clock::now();
  action.event_type = 3;
  log_utils::info(
      "[vex] ai_agent_action_sync: device_id=" + key.device_id + " agent_type=" + key.agent_type +
      " llm=" + llm + " url=" + url + " in_tokens=" + std::to_string(in_tokens) +
      " out_tokens=" + std::to_string(out_tokens) + " msg_id=" + std::to_string(msg_id));
  if (co_await send_audit(key, action, msg_id)) {
    co_await retry_audit(std::move(key), std::move(action), msg_id, "llm=" + llm + " url=" + url);
  }
}

boost::asio::awaitable<void> VexService::sync_tool_call(AgentKey key, std::string server_url,
                                                        std::string tool_name, bool permitted) {
  if (!vex_client::is_audit()) {
    log_utils::info("[vex] is_audit disabled by VEX NAC auth, skipping remote tool audit sync");
    co_return;
  }
  const uint64_t msg_id = msg_counter_.fetch_add(1) + 1;
  vex_client::AgentAction action;
  action.server = server_url;
  action.tool = tool_name;
  action.result = permitted ? 1 : 2;
  action.timestamp = std::chrono::system_clock::now();
  action.event_type = 1;
  log_utils::info("[vex] ai_agent_action_sync: device_id=" + key.device_id +
                  " agent_type=" + key.agent_type + " server=" + server_url + " tool=" + tool_name +
                  " result=" + std::to_string(*action.result) +
                  " msg_id=" + std::to_string(msg_id));
  if (co_await send_audit(key, action, msg_id)) {
    co_await retry_audit(std::move(key), std::move(action), msg_id,
                         "server=" + server_url + " tool=" + tool_name);
  }
}

boost::asio::awaitable<bool> VexService::send_audit(const AgentKey& key,
                                                    const vex_client::AgentAction& action,
                                                    uint64_t msg_id) {
  AgentActionAudit::AiAgentDeviceInfo info = device(key);
  vex_client::AgentAction sent = action;
  auto answer = co_await client_->ai_agent_action_sync(std::move(info), std::move(sent), msg_id);
  if (!answer.ok()) {
    log_utils::error("[vex] ai_agent_action_sync error: msg_id=" + std::to_string(msg_id) +
                     " err=" + answer.error().text());
    co_return false;
  }
  const std::string answered = "code=" + std::to_string(answer->code()) + " msg=" + answer->msg() +
                               " msg_id=" + std::to_string(answer->msg_id());
  if (answer->code() == 0) {
    log_utils::info("[vex] ai_agent_action_sync result: " + answered);
    co_return false;
  }
  log_utils::warn("[vex] ai_agent_action_sync failed: " + answered +
                  ", retrying with MAC address as device_id");
  co_return true;
}

boost::asio::awaitable<void> VexService::retry_audit(AgentKey key, vex_client::AgentAction action,
                                                     uint64_t msg_id, std::string retry_detail) {
  auto mac = system_mac_address();
  if (!mac) {
    log_utils::error("[vex] failed to get MAC address for ai_agent_action_sync retry");
    co_return;
  }
  key.device_id = *mac;
  const std::string id = std::to_string(msg_id);
  log_utils::info("[vex] ai_agent_action_sync retry: device_id=" + key.device_id +
                  " agent_type=" + key.agent_type + " " + retry_detail + " msg_id=" + id);
  AgentActionAudit::AiAgentDeviceInfo info = device(key);
  auto retried = co_await client_->ai_agent_action_sync(std::move(info), std::move(action), msg_id);
  if (!retried.ok()) {
    log_utils::error("[vex] ai_agent_action_sync retry error: msg_id=" + id +
                     " err=" + retried.error().text());
    co_return;
  }
  log_utils::info(
      "[vex] ai_agent_action_sync retry result: code=" + std::to_string(retried->code()) +
      " msg=" + retried->msg() + " msg_id=" + std::to_string(retried->msg_id()));
}

void start_service(const AgentIdentityConfig& config) {
  if (config.backend_url.empty()) {
    // A machine without an access-management server is a normal set-up.
    log_utils::info("[vex] backend_url not configured, VEX integration disabled");
    return;
  }
  g_startup_retry.start([config = config.clone()] {
    SetCurrentThreadName("vex-retry");
    for (uint64_t attempt = 1;; ++attempt) {
      auto made = VexService::create(config);
      if (auto* service = std::get_if<std::shared_ptr<VexService>>(&made)) {
        {
          std::lock_guard<std::mutex> lock(g_cell_mutex);
          if (g_service) return;  // published already: this one is discarded
          g_service = std::move(*service);
        }
        log_utils::info("[vex] VEX service initialized, backend_url=" + config.backend_url);
        return;
      }
      log_utils::error("[vex] failed to initialize VEX service (attempt " +
                       std::to_string(attempt) + "): " + std::get<std::string>(made));
      const int64_t test_wait = g_retry_wait_ms.load();
      const bool go_on = test_wait >= 0
                             ? g_startup_retry.pause(std::chrono::milliseconds(test_wait))
                             : g_startup_retry.pause(startup_wait(config.request_timeout_seconds));
      if (!go_on) return;
    }
  });
}

void stop_service() {
  // A connect under way gives up now rather than at its bound.
  vex_client::end_connection_watches();
  g_startup_retry.stop();
  std::shared_ptr<VexService> service;
  {
    std::lock_guard<std::mutex> lock(g_cell_mutex);
    service = std::move(g_service);
  }
  if (service) service->shutdown();
  end_open_calls();
}

void end_open_calls() {
  vex_client::end_connection_watches();
  vex_client::clients::CancelOpenCalls();
}

std::shared_ptr<VexService> get_service() {
  std::lock_guard<std::mutex> lock(g_cell_mutex);
  return g_service;
}

}  // namespace korva::vex
