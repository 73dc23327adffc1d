// Reading an HTTP/1.1 body through Beast without keeping it, for the load
// tests' bodies of gigabytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

// Reads the rest of the message whose head `parser` holds, piece by piece
// into `scrap`; `on_piece` gets the bytes read so far after each piece. The
// body's size, or nothing on a read error.
template <typename Stream, bool isRequest, typename OnPiece>
boost::asio::awaitable<std::optional<uint64_t>> DrainBody(
    Stream& stream, boost::beast::flat_buffer& buffer,
    boost::beast::http::parser<isRequest, boost::beast::http::buffer_body>& parser,
    std::vector<char>& scrap, OnPiece on_piece) {
  namespace http = boost::beast::http;
  boost::system::error_code error;
  uint64_t received = 0;
  while (!parser.is_done()) {
    parser.get().body().data = scrap.data();
    parser.get().body().size = scrap.size();
    co_await http::async_read(stream, buffer, parser,
                              boost::asio::redirect_error(boost::asio::use_awaitable, error));
    if (error == http::error::need_buffer) error = {};
    if (error) co_return std::nullopt;
    received += scrap.size() - parser.get().body().size;
    on_piece(received);
  }
  co_return received;
}
