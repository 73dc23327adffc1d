// Which accepted connections the proxy serves. A client the redirect
// driver sent here (the driver holds a redirect record for it) is always
// served. Any other client aimed at the proxy by hand would make it an
// open relay with the rights of the account it runs as: it is served only
// while the policy's `proxy.hand_aimed.enabled` is on, and then only for
// root and the user ids `proxy.hand_aimed.uids` lists (the owner of the
// client's socket, from the kernel's socket tables). A refused connection
// is closed without an answer and logged at most once in a while.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "module_defs/module_policy.h"

namespace korva::client_admission {

// True when the connection on `socket` is to be served; on false it is
// logged (rate-limited) and the caller closes it. The driver is asked on
// `blocking` when one is given.
boost::asio::awaitable<bool> admit(boost::asio::ip::tcp::socket& socket,
                                   const ModulePolicy& policy,
                                   boost::asio::any_io_executor blocking);

}  // namespace korva::client_admission
