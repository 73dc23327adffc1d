#include "vex_client/src/lib/vex_client.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "vex_client/src/clients/agent_info_query_service_client.h"
#include "vex_client/src/clients/agent_type_id_query_service_client.h"
#include "vex_client/src/clients/ai_agent_action_sync_service_client.h"
#include "vex_client/src/clients/mcp_tool_mapping_query_service_client.h"
#include "vex_client/src/clients/nac_auth_loop.h"
#include "vex_client/src/clients/pending_wake.h"
#include "vex_client/src/clients/status_mapping.h"
#include "vex_client/src/lib/backend_address.h"
#include "vex_client/src/lib/console_logger.h"

namespace vex_client {
namespace {

using clients::ChannelHandle;

constexpr int kMaxReceiveMessageBytes = 4 * 1024 * 1024;
constexpr uint64_t kLongestTimeoutSeconds = uint64_t{10} * 365 * 24 * 3600;

void InitializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (log::install_sink(std::make_unique<ConsoleLogger>())) log::set_max_level(log::Level::Info);
  });
}

std::shared_ptr<grpc::Channel> MakeChannel(const std::string& target) {
  grpc::ChannelArguments args;
  // Answers are accepted uncompressed only; requests are never compressed.
  args.SetInt(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1);
  args.SetMaxReceiveMessageSize(kMaxReceiveMessageBytes);
  args.SetMaxSendMessageSize(-1);
  // A connection of its own per client, not one shared across the process.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
}

// The threads that watch a channel connect. Each ends by itself once its
// channel is ready or has failed, or within a second of EndAll; ended ones
// are joined when the next starts.
class ConnectionWatches {
 public:
  static ConnectionWatches& Get() {
    static ConnectionWatches* watches = new ConnectionWatches;  // never destroyed
    return *watches;
  }

  template <typename Body>
  void Start(Body body) {
    std::vector<Watch> ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto first_ended = std::partition(watches_.begin(), watches_.end(),
                                        [](const Watch& watch) { return !*watch.ended; });
      std::move(first_ended, watches_.end(), std::back_inserter(ended));
      watches_.erase(first_ended, watches_.end());
      auto flag = std::make_shared<std::atomic<bool>>(false);
      watches_.push_back({std::thread([this, body = std::move(body), flag]() mutable {
                            body(ending_);
                            *flag = true;
                          }),
                          flag});
    }
    for (Watch& watch : ended) watch.thread.join();
  }

  void EndAll() {
    std::vector<Watch> watches;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
      watches.swap(watches_);
    }
    for (Watch& watch : watches) watch.thread.join();
    ending_ = false;
  }

 private:
  struct Watch {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };

  std::mutex mutex_;
  std::atomic<bool> ending_{false};
  std::vector<Watch> watches_;
};

// True once the channel is ready; false at its first failure. gRPC C++ only
// offers a blocking or queue-based watch, so a short-lived thread watches.
boost::asio::awaitable<bool> WaitUntilConnected(std::shared_ptr<grpc::Channel> channel) {
  auto initiate = [channel](auto handler) {
    auto wake = clients::MakePendingWake<bool>(std::move(handler));
    ConnectionWatches::Get().Start([channel, wake](const std::atomic<bool>& ending) mutable {
      grpc_connectivity_state state = channel->GetState(true);
      while ((state == GRPC_CHANNEL_IDLE || state == GRPC_CHANNEL_CONNECTING) && !ending) {
        channel->WaitForStateChange(state,
                                    std::chrono::system_clock::now() + std::chrono::seconds(1));
        state = channel->GetState(true);
      }
      // Let go of the channel first: once woken, the caller may drop its
      // own copy and end the process while this thread still unwinds.
      channel.reset();
      wake->Wake(state == GRPC_CHANNEL_READY);
    });
  };
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(bool)>(
      initiate, boost::asio::use_awaitable);
}

VexClientError CallError(const grpc::Status& status) {
  return VexClientError::grpc(clients::StatusText(status));
}

AgentActionAudit::AiAgentActionEvent ToEvent(const AgentAction& action) {
  AgentActionAudit::AiAgentActionEvent event;
  auto when = action.timestamp.value_or(std::chrono::system_clock::now());
  auto since_epoch = when.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  event.mutable_timestamp()->set_seconds(seconds.count());
  event.mutable_timestamp()->set_nanos(static_cast<int32_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count()));
  event.set_event_type(action.event_type);
  if (action.server) {
    auto* call = event.mutable_mcp_tool_call();
    call->set_server(*action.server);
    call->set_tool(action.tool.value_or(""));
    call->set_result(action.result.value_or(0));
  } else if (action.status) {
    auto* status = event.mutable_agent_status();
    status->set_status(*action.status);
    status->set_status_code(action.status_code.value_or(0));
  } else if (action.llm) {
    auto* call = event.mutable_llm_call();
    call->set_llm(*action.llm);
    call->set_url(action.url.value_or(""));
    call->set_in_tokens(action.in_tokens.value_or(0));
    call->set_out_tokens(action.out_tokens.value_or(0));
  }
  return event;
}

template <typename Item>
std::vector<Item> ToVector(const google::protobuf::RepeatedPtrField<Item>& items) {
  return {items.begin(), items.end()};
}

}  // namespace

VexClient::VexClient(std::string backend_url, ChannelHandle channel,
                     uint64_t request_timeout_seconds)
    : backend_url_(std::move(backend_url)),
      channel_(std::move(channel)),
      request_timeout_seconds_(request_timeout_seconds) {}

boost::asio::awaitable<VexResult<VexClient>> VexClient::connect(std::string backend_url,
                                                                uint64_t request_timeout_seconds) {
  InitializeOnce();
  auto address = ParseBackendUrl(backend_url);
  if (!address) co_return VexClientError::grpc(address.error());
  if (address->scheme != "http") {
    co_return VexClientError::grpc("transport error: the scheme \"" + address->scheme +
                                   "\" is not supported; the server speaks plain-text HTTP/2");
  }
  ChannelHandle channel{MakeChannel(address->target()),
                        std::chrono::seconds(std::min(request_timeout_seconds,
                                                      kLongestTimeoutSeconds))};
  if (!co_await WaitUntilConnected(channel.channel)) {
    co_return VexClientError::grpc("transport error: cannot connect to " + address->target());
  }
  co_return VexClient(std::move(backend_url), std::move(channel), request_timeout_seconds);
}

VexClientApi::Op<AgentInfoQuery::AgentInfoQueryResult> VexClient::agent_info_query(
    AgentInfoQuery::AgentInfoQueryParam param) const {
  AgentInfoQuery::AgentInfoQueryReq request;
  *request.add_param_list() = param;
  clients::AgentInfoQueryServiceClient stub(channel_);
  auto answer = co_await stub.agent_info_query_oper(std::move(request));
  if (!answer) co_return CallError(answer.error());
  if (answer->rsp_list().empty()) co_return VexClientError::grpc("Empty response list");
  const AgentInfoQuery::AgentInfoQueryResult& first = answer->rsp_list(0);
  if (first.code() == 0) co_return first;
  co_return VexClientError(VexClientError::Backend{
      static_cast<int32_t>(static_cast<uint32_t>(first.code())),
      "AgentInfoQueryOper rejected the query (agent_type='" + param.agent_type() +
          "'): " + first.msg()});
}

VexClientApi::Op<std::vector<ToolMappingQuery::McpToolMappingQueryResult>>
VexClient::mcp_tool_mapping_query(std::vector<std::string> server_urls) const {
  ToolMappingQuery::McpToolMappingQueryReq request;
  for (std::string& url : server_urls) request.add_mcp_server_url_list(std::move(url));
  clients::McpToolMappingQueryServiceClient stub(channel_);
  auto answer = co_await stub.mcp_tool_mapping_query_oper(std::move(request));
  if (!answer) co_return CallError(answer.error());
  co_return ToVector(answer->rsp_list());
}

VexClientApi::Op<std::vector<AgentTypeQuery::AgentTypeIdQueryResult>>
VexClient::agent_type_id_query(std::vector<AgentTypeQuery::AgentTypeIdQueryParam> params) const {
  AgentTypeQuery::AgentTypeIdQueryReq request;
  for (auto& param : params) *request.add_param_list() = std::move(param);
  clients::AgentTypeIdQueryServiceClient stub(channel_);
  auto answer = co_await stub.agent_type_id_query_oper(std::move(request));
  if (!answer) co_return CallError(answer.error());
  co_return ToVector(answer->rsp_list());
}

VexClientApi::Op<AgentActionAudit::AiAgentActionEventRsp> VexClient::ai_agent_action_sync(
    AgentActionAudit::AiAgentDeviceInfo device_info, AgentAction action, uint64_t msg_id) const {
  AgentActionAudit::AiAgentActionEventReq request;
  request.set_msg_id(msg_id);
  *request.mutable_device_info() = std::move(device_info);
  *request.mutable_action_event() = ToEvent(action);
  clients::AIAgentActionSyncServiceClient stub(channel_);
  auto answer = co_await stub.ai_agent_action_sync_oper(std::move(request));
  if (!answer) co_return CallError(answer.error());
  co_return std::move(answer.value());
}

VexClientApi::Op<std::vector<AgentActionAudit::AiAgentActionEventRsp>>
VexClient::ai_agent_action_sync_batch(AgentActionAudit::AiAgentDeviceInfo device_info,
                                      std::vector<AgentAction> actions, uint64_t msg_id) const {
  AgentActionAudit::AiAgentActionEventReqBatch request;
  request.set_msg_id(msg_id);
  *request.mutable_device_info() = std::move(device_info);
  for (const AgentAction& action : actions) *request.add_action_event_list() = ToEvent(action);
  clients::AIAgentActionSyncServiceClient stub(channel_);
  auto answer = co_await stub.ai_agent_sync_oper_batch(std::move(request));
  if (!answer) co_return CallError(answer.error());
  co_return ToVector(answer->rsp_list());
}

VexClientApi::Op<std::monostate> VexClient::start_nac_auth_subscription() const {
  log::write(log::Level::Info, "vex_client::clients",
             "[nac_auth] AgentNacAuthNotify subscription started");
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor,
                        clients::nac_auth_loop(channel_), boost::asio::detached);
  co_return std::monostate();
}

void end_connection_watches() { ConnectionWatches::Get().EndAll(); }

}  // namespace vex_client
