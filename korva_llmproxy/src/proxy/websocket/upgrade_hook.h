// The tunnel as the HTTP/1.1 server's handler of WebSocket upgrades: the
// server hands an upgrade request over (upgrade_handover.h), the upgrade
// goes upstream, and a 101 takes the client connection over for the
// tunnel.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "proxy/upgrade_handover.h"

namespace korva::websocket {

// Installs take_upgrade as the process-wide upgrade handler; called once
// when the module starts its proxy.
void install_upgrade_handler();

// Builds the upgrade from the hand-over (its policy's connector, which
// refuses the proxy's own port, its masked headers, the process-wide flow
// store) and answers with its outcome.
boost::asio::awaitable<UpgradeAnswer> take_upgrade(UpgradeHandover& handover);

}  // namespace korva::websocket
