// The body of an HTTP/1.1 message, read from its connection after its head
// piece by piece (at most 64 KiB a piece) as the parser takes the framing
// off: the client's request body for the forwarding, the upstream answer's
// body for the client.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "proxy/any_stream.h"
#include "proxy/body_reader.h"
#include "proxy/cancellation.h"
#include "proxy/upstream_connection.h"

namespace korva {

class Http1BodyReader : public BodyReader {
 public:
  boost::asio::awaitable<IoResult<std::string_view>> read() override;
  bool done() const override { return done_ || parser_done(); }
  bool failed() const override { return failed_; }
  // Bytes of a body with a declared length are at hand once read with the
  // head; a chunked body's may be no more than a chunk's size line.
  bool ready() const override { return done() || (buffer_.size() > 0 && !chunked()); }
  // True when reading failed on a wrongly framed body (a bad chunk), not
  // because the peer stopped sending.
  bool bad_framing() const { return bad_framing_; }

 protected:
  Http1BodyReader(AnyStream& stream, boost::beast::flat_buffer& buffer)
      : stream_(stream), buffer_(buffer) {}

  // One read and parse into body()'s buffer.
  virtual boost::asio::awaitable<void> read_some(boost::system::error_code& error) = 0;
  virtual boost::beast::http::buffer_body::value_type& body() = 0;
  virtual bool parser_done() const = 0;
  virtual bool chunked() const = 0;
  // Runs once, when the body has been read to its end.
  virtual void on_end() {}

  AnyStream& stream_;
  boost::beast::flat_buffer& buffer_;

 private:
  void finish();
  // Room for the next piece: small for the first read, which mostly takes
  // what came with the head, a whole piece past it. Thousands of
  // connections each in the middle of a small request would otherwise hold
  // 64 KiB apiece.
  void make_room();

  std::unique_ptr<char[]> piece_;
  size_t piece_size_ = 0;
  // Reads of the body so far: past the first, the buffer gets room for a
  // whole piece.
  size_t reads_ = 0;
  bool done_ = false;
  bool failed_ = false;
  bool bad_framing_ = false;
};

using RequestBodyParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;
using ResponseBodyParser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;

// A client's request body; the stream, buffer and parser belong to the
// server, which keeps them while the request is served.
class ClientBodyReader final : public Http1BodyReader {
 public:
  ClientBodyReader(AnyStream& stream, boost::beast::flat_buffer& buffer, RequestBodyParser& parser)
      : Http1BodyReader(stream, buffer), parser_(parser) {}

 private:
  boost::asio::awaitable<void> read_some(boost::system::error_code& error) override;
  boost::beast::http::buffer_body::value_type& body() override { return parser_.get().body(); }
  bool parser_done() const override { return parser_.is_done(); }
  bool chunked() const override { return parser_.chunked(); }

  RequestBodyParser& parser_;
};

// An upstream answer's body; owns its connection and hands it to
// `give_back` once the body has ended, when the connection may be used
// again. Dropped before that, the connection closes. While it holds the
// connection, a cancel of the request (when given) closes it.
class UpstreamBodyReader final : public Http1BodyReader {
 public:
  using GiveBack = std::function<void(std::unique_ptr<UpstreamConnection>)>;
  UpstreamBodyReader(std::unique_ptr<UpstreamConnection> connection,
                     std::unique_ptr<ResponseBodyParser> parser, GiveBack give_back,
                     std::shared_ptr<Cancellation> cancel);
  ~UpstreamBodyReader() override;

 private:
  boost::asio::awaitable<void> read_some(boost::system::error_code& error) override;
  boost::beast::http::buffer_body::value_type& body() override { return parser_->get().body(); }
  bool parser_done() const override { return parser_->is_done(); }
  bool chunked() const override { return parser_->chunked(); }
  void on_end() override;

  std::unique_ptr<UpstreamConnection> connection_;
  std::unique_ptr<ResponseBodyParser> parser_;
  GiveBack give_back_;
  std::shared_ptr<Cancellation> cancel_;
};

}  // namespace korva
