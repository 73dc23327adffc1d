#include "dashboard/server.h"

#include <chrono>
#include <filesystem>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/RuntimeFolders.h"
#include "dashboard/access_token.h"
#include "dashboard/data.h"
#include "dashboard/page.h"
#include "dashboard/peer_uid.h"
#include "dashboard/request_guard.h"
#include "dashboard/saved_flows_bound.h"
#include "proxy/log_utils.h"
#include "proxy/read_deadline.h"

namespace korva::dashboard {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

constexpr auto kInvalidBody = "invalid request body";
// A failed accept (a full descriptor table leaves the connection queued)
// is retried after this pause rather than at once, so the loop neither
// spins nor floods the log.
constexpr std::chrono::milliseconds kAcceptRetryPause{50};
constexpr size_t kMaxDrained = 64 * 1024 * 1024;
// A connection has this long for each request (from the end of the last
// answer), and for draining what it still sends after a refusal.
constexpr std::chrono::seconds kRequestDeadline{30};

Response answer(const Request& request, http::status status, std::string_view content_type,
                std::string body) {
  Response response(status, request.version());
  response.set(http::field::content_type, content_type);
  response.set("X-Content-Type-Options", "nosniff");
  response.body() = std::move(body);
  return response;
}

Response text_answer(const Request& request, http::status status, std::string body) {
  return answer(request, status, "text/plain", std::move(body));
}

// The request carries the token as a bearer credential, or the session
// credential of the peer's own uid in the cookie.
bool carries_token(const Request& request, const std::string& token, const ConnectionEnds& ends) {
  std::optional<std::string> session;
  for (const auto& field : request) {
    if (field.name() == http::field::authorization &&
        token_matches(bearer_credential(field.value()), token)) {
      return true;
    }
    if (field.name() != http::field::cookie) continue;
    const std::string_view given = cookie_value(field.value(), kTokenCookie);
    if (given.empty()) continue;
    if (!session) {
      const std::optional<uint32_t> uid = peer_uid(ends.peer, ends.local);
      session = uid ? session_credential(token, *uid) : std::string();
    }
    if (token_matches(given, *session)) return true;
  }
  return false;
}

Response unauthorized(const Request& request, bool page) {
  std::string body = "401 Unauthorized";
  if (page) {
    body += "\nOpen this address with ?token=<token>; the token is in " + access_token_path() +
            " (readable by root only).";
  }
  Response response = text_answer(request, http::status::unauthorized, std::move(body));
  response.set(http::field::www_authenticate, "Bearer realm=\"korva dashboard\"");
  return response;
}

// The page opened with the right token by local user `uid`: the cookie
// that carries that user's session from now on, and the page's address
// without the token.
Response login_answer(const Request& request, std::string_view path, const std::string& token,
                      uint32_t uid) {
  Response response = text_answer(request, http::status::see_other, "303 See Other");
  response.set(http::field::location, path);
  response.set(http::field::set_cookie, std::string(kTokenCookie) + "=" +
                                            session_credential(token, uid) +
                                            "; Path=/; HttpOnly; SameSite=Strict");
  response.set(http::field::cache_control, "no-store");
  response.set("Referrer-Policy", "no-referrer");
  return response;
}

// "uid <uid> (<address>:<port>)" of the peer, for the log.
std::string peer_text(const ConnectionEnds& ends) {
  const std::optional<uint32_t> uid = peer_uid(ends.peer, ends.local);
  return (uid ? "uid " + std::to_string(*uid) : std::string("unknown uid")) + " (" +
         ends.peer.address().to_string() + ":" + std::to_string(ends.peer.port()) + ")";
}

Response page_answer(const Request& request) {
  Response response = answer(request, http::status::ok, "text/html; charset=utf-8",
                             std::string(page_text()));
  response.set("Content-Security-Policy", page_content_security_policy());
  response.set("Referrer-Policy", "no-referrer");
  return response;
}

// A JSON answer; `Body` is one of the reply bodies of data.h, whose empty
// form stands in when writing it fails.
template <typename Body>
Response json_answer(const Request& request, const RouteContext& context, const Body& body,
                     http::status status = http::status::ok) {
  std::string text;
  try {
    text = body.to_json();
  } catch (const std::exception&) {
    text = Body{}.to_json();
  }
  Response response = answer(request, status, "application/json", std::move(text));
  const std::string_view origin = request[http::field::origin];
  if (is_own_origin(origin, context.port)) {
    response.set(http::field::access_control_allow_origin, origin);
  }
  response.set(http::field::vary, "Origin");
  return response;
}

// Makes the flows folder (0700) when it is missing; empty, or the error.
std::string make_flows_folder(const std::string& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return {};
  std::filesystem::create_directories(folder, error);
  if (!error) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
  }
  return error ? "cannot create " + folder + ": " + error.message() : std::string();
}

struct SaveAnswer {
  http::status status;
  SaveResponse body;
};

// A refused request is answered 400, a save that fails 500; either way
// `file_path` holds the reason.
asio::awaitable<SaveAnswer> save(const Request& request, bool body_read,
                                 const RouteContext& context, const ConnectionEnds& ends) {
  if (!body_read || !is_json_content_type(request[http::field::content_type])) {
    co_return SaveAnswer{http::status::bad_request, {0, kInvalidBody}};
  }
  const std::optional<SaveRequest> save_request = SaveRequest::from_json(request.body());
  if (!save_request) co_return SaveAnswer{http::status::bad_request, {0, kInvalidBody}};
  if (std::string error = file_name_error(save_request->file_path); !error.empty()) {
    co_return SaveAnswer{http::status::bad_request, {0, "error: " + error}};
  }
  if (std::string error = make_flows_folder(context.flows_dir); !error.empty()) {
    co_return SaveAnswer{http::status::internal_server_error, {0, "error: " + error}};
  }
  const std::string path = context.flows_dir + "/" + save_request->file_path;
  const std::variant<size_t, SaveError> saved = co_await context.store->save_to_file(path);
  if (const SaveError* failure = std::get_if<SaveError>(&saved)) {
    co_return SaveAnswer{http::status::internal_server_error, {0, "error: " + failure->message}};
  }
  const size_t count = std::get<size_t>(saved);
  log_utils::info("Dashboard: " + std::to_string(count) + " flows saved to " + path + " by " +
                  peer_text(ends));
  const BoundResult bound = bound_saved_flows(context.flows_dir, save_request->file_path,
                                              context.max_saved_files, context.max_saved_bytes);
  const std::string bounds = "max_saved_files " + std::to_string(context.max_saved_files) +
                             " and max_saved_bytes " + std::to_string(context.max_saved_bytes);
  if (bound.newest_removed) {
    log_utils::warn("Dashboard: removed " + path + " again, alone it is over " + bounds);
    co_return SaveAnswer{http::status::internal_server_error,
                         {0, "error: the saved flows are over the flows folder's bounds "
                             "(max_saved_files, max_saved_bytes)"}};
  }
  for (const std::string& name : bound.removed) {
    log_utils::info("Dashboard: removed " + context.flows_dir + "/" + name +
                    ", the oldest saved flows, to keep within " + bounds);
  }
  co_return SaveAnswer{http::status::ok, {count, save_request->file_path}};
}

// Reads and drops what the client still sends (up to kMaxDrained bytes),
// so that a client still writing a body too large to read gets to read its
// answer rather than a reset.
asio::awaitable<void> drain(tcp::socket& socket) {
  char scrap[16384];
  boost::system::error_code error;
  const ReadDeadline deadline(socket, kRequestDeadline);
  for (size_t drained = 0; drained < kMaxDrained && !error;) {
    drained += co_await socket.async_read_some(asio::buffer(scrap),
                                               asio::redirect_error(asio::use_awaitable, error));
  }
}

// The answer to a request that could not be read, or none when the
// connection is to end without one.
std::optional<Response> unreadable(const boost::system::error_code& error, bool timed_out,
                                   bool begun) {
  Request request;
  if (timed_out) {
    if (!begun) return std::nullopt;
    return text_answer(request, http::status::request_timeout, "408 Request Timeout");
  }
  if (error == http::error::header_limit) {
    return text_answer(request, http::status::request_header_fields_too_large,
                       "431 Request Header Fields Too Large");
  }
  const bool malformed =
      error.category() == http::make_error_code(http::error::bad_target).category() &&
      error != http::error::end_of_stream && error != http::error::partial_message;
  if (malformed) {
    return text_answer(request, http::status::bad_request, "400 Bad Request");
  }
  return std::nullopt;
}

// Reads the next request, head and body, within the deadline; true when
// the deadline ended the read.
asio::awaitable<bool> read_request(tcp::socket& socket, boost::beast::flat_buffer& buffer,
                                   http::request_parser<http::string_body>& parser,
                                   boost::system::error_code& error) {
  const ReadDeadline deadline(socket, kRequestDeadline);
  co_await http::async_read(socket, buffer, parser,
                            asio::redirect_error(asio::use_awaitable, error));
  co_return deadline.expired();
}

// Ends a connection whose request could not be read, with the answer that
// says why where there is one.
asio::awaitable<void> end_unreadable(tcp::socket& socket, const boost::system::error_code& error,
                                     bool timed_out, bool begun) {
  if (std::optional<Response> refusal = unreadable(error, timed_out, begun)) {
    refusal->keep_alive(false);
    refusal->prepare_payload();
    boost::system::error_code ignored;
    co_await http::async_write(socket, *refusal, asio::redirect_error(asio::use_awaitable, ignored));
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    // What the client still sends would turn the close into a reset.
    if (!timed_out) co_await drain(socket);
  }
  if (timed_out && !begun) co_return;
  log_utils::error("Dashboard connection error: " +
                   (timed_out ? "request not complete within " +
                                    std::to_string(kRequestDeadline.count()) + " s"
                              : error.message()));
}

asio::awaitable<void> serve_connection(tcp::socket socket, RouteContext context) {
  ConnectionEnds ends;
  {
    boost::system::error_code ignored;
    ends.peer = socket.remote_endpoint(ignored);
    ends.local = socket.local_endpoint(ignored);
  }
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBody);
    boost::system::error_code error;
    const bool timed_out = co_await read_request(socket, buffer, parser, error);
    if (error == http::error::end_of_stream && !timed_out) co_return;
    const bool body_read = error != http::error::body_limit;
    if (error && body_read) {
      co_await end_unreadable(socket, error, timed_out, parser.got_some() || buffer.size() != 0);
      co_return;
    }
    Request request = parser.release();
    if (!body_read) request.body().clear();
    Response response = co_await server::route(request, body_read, context, ends);
    // The rest of a body too large to read is still on the way: the
    // connection cannot carry another request.
    response.keep_alive(body_read && request.keep_alive());
    response.prepare_payload();
    co_await http::async_write(socket, response, asio::redirect_error(asio::use_awaitable, error));
    if (error) {
      log_utils::error("Dashboard connection error: " + error.message());
      co_return;
    }
    if (!response.keep_alive()) {
      socket.shutdown(tcp::socket::shutdown_send, error);
      if (!body_read) co_await drain(socket);
      co_return;
    }
  }
}

}  // namespace

std::string flows_folder(const DashboardConfig& config) {
  return config.flows_dir.empty() ? RuntimeFolders::StateDir() + "/llmproxy/flows" : config.flows_dir;
}

namespace server {

asio::awaitable<std::optional<std::string>> run(std::shared_ptr<FlowSink> store,
                                                DashboardConfig config,
                                                std::shared_ptr<StopSignal> stop,
                                                std::function<void()> listening) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  AccessToken token = load_access_token(access_token_path());
  if (!token.error.empty()) co_return "no access token: " + token.error;
  const auto acceptor = std::make_shared<tcp::acceptor>(executor);
  boost::system::error_code error;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), config.port);
  acceptor->open(endpoint.protocol(), error);
  if (!error) acceptor->set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor->bind(endpoint, error);
  if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
  if (error) co_return error.message();

  const tcp::endpoint bound = acceptor->local_endpoint();
  log_utils::info("Dashboard server listening on http://" + bound.address().to_string() + ":" +
                  std::to_string(bound.port()));
  if (listening) listening();
  if (stop) {
    stop->on_send([acceptor, executor] {
      asio::post(executor, [acceptor] {
        boost::system::error_code ignored;
        acceptor->close(ignored);
      });
    });
  }
  const RouteContext context{std::move(store),     bound.port(),           flows_folder(config),
                             std::move(token.token), config.max_saved_files, config.max_saved_bytes};
  asio::steady_timer pause(executor);
  while (acceptor->is_open()) {
    tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (!acceptor->is_open()) break;
    if (error) {
      log_utils::error("Dashboard accept error: " + error.message());
      pause.expires_after(kAcceptRetryPause);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
      continue;
    }
    asio::co_spawn(executor, serve_connection(std::move(socket), context), asio::detached);
  }
  if (stop) stop->on_send(nullptr);
  co_return std::nullopt;
}

asio::awaitable<Response> route(const Request& request, bool body_read, const RouteContext& context,
                                const ConnectionEnds& ends) {
  if (!is_own_host(request[http::field::host], context.port)) {
    co_return text_answer(request, http::status::forbidden, "403 Forbidden");
  }
  const std::string_view method = request.method_string();
  const std::string_view target = request.target();
  const std::string_view path = target.substr(0, target.find('?'));
  if (method == "GET" && path == "/health") {
    co_return json_answer(request, context, HealthResponse{"ok"});
  }
  const bool page = method == "GET" && (path == "/" || path == "/index.html");
  if (page) {
    if (const std::optional<std::string_view> given = query_value(target, "token")) {
      const std::optional<uint32_t> uid = peer_uid(ends.peer, ends.local);
      if (uid && token_matches(*given, context.token)) {
        co_return login_answer(request, path, context.token, *uid);
      }
      co_return unauthorized(request, true);
    }
  }
  if (!carries_token(request, context.token, ends)) co_return unauthorized(request, page);
  if (page) co_return page_answer(request);
  // Each co_await stands in a statement of its own: GCC 12 mishandles
  // temporaries around a co_await inside a larger expression.
  if (method == "GET" && path == "/flows") {
    FlowsResponse body;
    body.flows = co_await context.store->get_flows();
    co_return json_answer(request, context, body);
  }
  if (method == "DELETE" && path == "/flows") {
    co_await context.store->clear();
    log_utils::info("Dashboard: flows cleared by " + peer_text(ends));
    co_return json_answer(request, context, ClearResponse{true});
  }
  if (method == "POST" && path == "/flows/save") {
    const SaveAnswer saved = co_await save(request, body_read, context, ends);
    co_return json_answer(request, context, saved.body, saved.status);
  }
  co_return text_answer(request, http::status::not_found, "404 Not Found");
}

}  // namespace server
}  // namespace korva::dashboard
