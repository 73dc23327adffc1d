// An upstream client's answer read to its end: the head with the whole
// body in it, or the error of the exchange or of the body.
#pragma once

// Boost 1.74's awaitable.hpp needs <utility> first.
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "proxy/upstream_client.h"

inline boost::asio::awaitable<korva::IoResult<korva::HttpResponse>> WholeAnswer(
    korva::IoResult<korva::UpstreamAnswer> answer) {
  if (!answer.ok()) co_return answer.error();
  korva::HttpResponse response = std::move(answer.value().head);
  korva::BodyReader& body = *answer.value().body;
  while (!body.done()) {
    korva::IoResult<std::string_view> piece = co_await body.read();
    if (!piece.ok()) co_return piece.error();
    response.body().append(piece.value());
  }
  co_return response;
}
