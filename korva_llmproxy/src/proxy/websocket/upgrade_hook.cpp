#include "proxy/websocket/upgrade_hook.h"

#include <memory>
#include <string>

#include "proxy/flow_store.h"
#include "proxy/upstream_connector.h"
#include "proxy/websocket/upgrade.h"

namespace korva::websocket {
namespace {

namespace asio = boost::asio;

// The take-over of an accepted upgrade. The tunnel is shared because the
// server keeps its take-over as a copyable function; it runs once.
asio::awaitable<void> run_tunnel(std::shared_ptr<Tunnel> tunnel, AnyStream client,
                                 std::string client_bytes) {
  co_await tunnel->run(std::make_unique<AnyStream>(std::move(client)), std::move(client_bytes));
}

}  // namespace

void install_upgrade_handler() { upgrade_handover::set_handler(take_upgrade); }

asio::awaitable<UpgradeAnswer> take_upgrade(UpgradeHandover& handover) {
  UpgradeRequest request;
  request.head = handover.request.base();
  request.target = handover.target;
  request.host = handover.target.host;
  request.tls = handover.is_tls;
  request.tag = handover.module_id;
  request.log = handover.callback;
  request.connector =
      UpstreamConnector::for_settings(handover.policy->proxy, handover.peer);
  // As for ordinary requests: an upgrade addressed to the proxy's own port
  // would loop back into it.
  request.connector.refuse_own_port(handover.port);
  request.upstream_tls = handover.upstream_tls;
  request.masked_headers = handover.policy->logging.masked_headers;
  // As for ordinary requests: nothing is recorded with the dashboard off.
  request.recorder = handover.policy->dashboard.enabled ? flow_store::get() : nullptr;
  UpgradeOutcome outcome = co_await handle_upgrade(std::move(request));
  UpgradeAnswer answer{std::move(outcome.response), nullptr};
  if (outcome.tunnel) {
    auto tunnel = std::make_shared<Tunnel>(std::move(*outcome.tunnel));
    answer.take_over = [tunnel](AnyStream client, std::string client_bytes) {
      return run_tunnel(tunnel, std::move(client), std::move(client_bytes));
    };
  }
  co_return answer;
}

}  // namespace korva::websocket
