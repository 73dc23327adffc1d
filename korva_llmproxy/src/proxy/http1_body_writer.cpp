#include "proxy/http1_body_writer.h"

#include <array>
#include <cstdio>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace korva::http1_writer {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kLastChunk = "0\r\n\r\n";
constexpr std::string_view kCrlf = "\r\n";

std::string chunk_size_line(size_t size) {
  std::array<char, 24> line{};
  const int length = std::snprintf(line.data(), line.size(), "%zx\r\n", size);
  return std::string(line.data(), static_cast<size_t>(length));
}

// `prefix` (the head, or nothing) and `piece` in its framing, in one write.
asio::awaitable<boost::system::error_code> write_piece(AnyStream& stream, std::string_view prefix,
                                                      bool chunked, std::string_view piece) {
  std::vector<asio::const_buffer> buffers;
  std::string size_line;
  if (!prefix.empty()) buffers.push_back(asio::buffer(prefix));
  if (!piece.empty()) {
    if (chunked) {
      size_line = chunk_size_line(piece.size());
      buffers.push_back(asio::buffer(size_line));
    }
    buffers.push_back(asio::buffer(piece));
    if (chunked) buffers.push_back(asio::buffer(kCrlf));
  }
  boost::system::error_code error;
  if (!buffers.empty()) {
    co_await asio::async_write(stream, buffers, asio::redirect_error(asio::use_awaitable, error));
  }
  co_return error;
}

}  // namespace

asio::awaitable<std::optional<Failure>> write_message(AnyStream& stream, const std::string& head,
                                                      bool chunked, std::string_view first,
                                                      BodyReader* rest) {
  boost::system::error_code error = co_await write_piece(stream, head, chunked, first);
  if (error) co_return Failure{false, error, error.message()};
  while (rest && !rest->done()) {
    IoResult<std::string_view> piece = co_await rest->read();
    if (!piece.ok()) co_return Failure{true, {}, piece.error().message};
    error = co_await write_piece(stream, {}, chunked, piece.value());
    if (error) co_return Failure{false, error, error.message()};
  }
  if (chunked) {
    co_await asio::async_write(stream, asio::buffer(kLastChunk),
                               asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return Failure{false, error, error.message()};
  }
  co_return std::nullopt;
}

}  // namespace korva::http1_writer
