#include "proxy/http1_answer.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>

#include "proxy/http1_body_writer.h"
#include "proxy/http1_server.h"

namespace korva::http_proxy {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

bool status_has_body(unsigned status) { return status >= 200 && status != 204 && status != 304; }

}  // namespace

asio::awaitable<void> skip_body(BodyReader& body) {
  size_t skipped = 0;
  while (!body.done() && skipped <= kSkipLimit) {
    IoResult<std::string_view> piece = co_await body.read();
    if (!piece.ok()) co_return;
    skipped += piece.value().size();
  }
}

asio::awaitable<std::optional<std::string>> send_answer(AnyStream& stream, ProxyAnswer& answer,
                                                        bool& keep_alive, bool head_request,
                                                        unsigned client_version) {
  boost::system::error_code error;
  if (!answer.body) {
    HttpResponse response = titled(std::move(answer.response));
    response.keep_alive(keep_alive);
    co_await http::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return error.message();
    co_return std::nullopt;
  }
  HttpResponse response = titled(std::move(answer.response));
  const bool has_body = !head_request && status_has_body(response.result_int());
  if (!has_body) {
    // A head-only answer's body is read (to its end, which is at once)
    // before the head goes, so the answer is recorded when the client has it.
    while (!answer.body->done()) {
      IoResult<std::string_view> piece = co_await answer.body->read();
      if (!piece.ok()) break;
    }
  }
  const bool has_length = response.find(http::field::content_length) != response.end();
  bool chunked = false;
  if (has_body && !has_length) {
    if (client_version >= 11) {
      chunked = true;
      response.set(http::field::transfer_encoding, "chunked");
    } else {
      keep_alive = false;
    }
  }
  response.keep_alive(keep_alive);
  std::optional<http1_writer::Failure> failure = co_await http1_writer::write_message(
      stream, http1_writer::head_text(response.base()), chunked, std::string_view(),
      has_body ? answer.body.get() : nullptr);
  if (failure) co_return failure->text;
  co_return std::nullopt;
}

}  // namespace korva::http_proxy
