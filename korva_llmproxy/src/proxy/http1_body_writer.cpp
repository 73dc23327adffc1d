#include "proxy/http1_body_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>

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

// The TLS stream makes a record of each write and sends it at once: the
// small parts of a piece (the head, a chunk's size line and end) go in one
// write with as much of the body as fills a record; the rest of a large
// body is written from where it lies.
constexpr size_t kRecord = 16 * 1024;

asio::awaitable<boost::system::error_code> write_all(AnyStream& stream, std::string_view bytes) {
  boost::system::error_code error;
  if (!bytes.empty()) {
    co_await asio::async_write(stream, asio::buffer(bytes),
                               asio::redirect_error(asio::use_awaitable, error));
  }
  co_return error;
}

// `prefix` (the head, or nothing) and `piece` in its framing.
asio::awaitable<boost::system::error_code> write_piece(AnyStream& stream, std::string_view prefix,
                                                      bool chunked, std::string_view piece) {
  const bool framed = chunked && !piece.empty();
  const std::string size_line = framed ? chunk_size_line(piece.size()) : std::string();
  const std::string_view end = framed ? kCrlf : std::string_view();
  const size_t framing = prefix.size() + size_line.size() + end.size();
  if (framing == 0) co_return co_await write_all(stream, piece);
  const size_t joined_piece = std::min(piece.size(), kRecord > framing ? kRecord - framing : 0);
  const std::string_view rest = piece.substr(joined_piece);
  std::string joined;
  joined.reserve(framing + joined_piece);
  joined.append(prefix).append(size_line).append(piece.substr(0, joined_piece));
  if (rest.empty()) joined.append(end);
  boost::system::error_code error = co_await write_all(stream, joined);
  if (!error && !rest.empty()) error = co_await write_all(stream, rest);
  if (!error && !rest.empty()) error = co_await write_all(stream, end);
  co_return error;
}

}  // namespace

asio::awaitable<std::optional<Failure>> write_message(AnyStream& stream, const std::string& head,
                                                      bool chunked, std::string_view first,
                                                      BodyReader* rest) {
  // A piece at hand goes with the head; one the peer has yet to send is
  // not waited for, the head goes first.
  std::string_view with_head = first;
  if (first.empty() && rest && !rest->done() && rest->ready()) {
    IoResult<std::string_view> piece = co_await rest->read();
    if (!piece.ok()) {
      co_await write_piece(stream, head, chunked, {});
      co_return Failure{true, {}, piece.error().message};
    }
    with_head = piece.value();
  }
  boost::system::error_code error = co_await write_piece(stream, head, chunked, with_head);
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
