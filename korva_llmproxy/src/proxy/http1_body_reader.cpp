#include "proxy/http1_body_reader.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

namespace korva {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

constexpr size_t kFirstPiece = 4 * 1024;
constexpr size_t kPiece = 64 * 1024;

}  // namespace

asio::awaitable<IoResult<std::string_view>> Http1BodyReader::read() {
  for (;;) {
    if (done_) co_return std::string_view();
    if (parser_done()) {
      finish();
      co_return std::string_view();
    }
    make_room();
    body().data = piece_.get();
    body().size = piece_size_;
    boost::system::error_code error;
    co_await read_some(error);
    if (error == http::error::need_buffer) error = {};
    const size_t count = piece_size_ - body().size;
    if (error) {
      failed_ = true;
      bad_framing_ = error.category() == http::make_error_code(http::error::bad_chunk).category() &&
                     error != http::error::partial_message && error != http::error::end_of_stream;
      co_return IoError{error, "body read failed: " + error.message()};
    }
    if (parser_done()) finish();
    if (count > 0 || done_) co_return std::string_view(piece_.get(), count);
  }
}

void Http1BodyReader::make_room() {
  if (++reads_ == 1) {
    piece_size_ = kFirstPiece;
    piece_ = std::make_unique_for_overwrite<char[]>(piece_size_);
    return;
  }
  if (piece_size_ < kPiece) {
    piece_size_ = kPiece;
    piece_ = std::make_unique_for_overwrite<char[]>(piece_size_);
  }
  // Beast reads no more than the buffer's free room (at least 512 bytes),
  // and the room left after a head is small: a body that goes on past its
  // first read is read a piece at a time.
  if (buffer_.capacity() - buffer_.size() < kPiece) buffer_.reserve(buffer_.size() + kPiece);
}

void Http1BodyReader::finish() {
  done_ = true;
  // A kept-alive connection does not keep a large body's room.
  if (reads_ > 1) buffer_.shrink_to_fit();
  on_end();
}

asio::awaitable<void> ClientBodyReader::read_some(boost::system::error_code& error) {
  co_await http::async_read_some(stream_, buffer_, parser_,
                                 asio::redirect_error(asio::use_awaitable, error));
}

UpstreamBodyReader::UpstreamBodyReader(std::unique_ptr<UpstreamConnection> connection,
                                       std::unique_ptr<ResponseBodyParser> parser,
                                       GiveBack give_back,
                                       std::shared_ptr<Cancellation> cancel)
    : Http1BodyReader(connection->stream(), connection->buffer()),
      connection_(std::move(connection)),
      parser_(std::move(parser)),
      give_back_(std::move(give_back)),
      cancel_(std::move(cancel)) {}

UpstreamBodyReader::~UpstreamBodyReader() {
  if (cancel_) cancel_->clear();
}

asio::awaitable<void> UpstreamBodyReader::read_some(boost::system::error_code& error) {
  co_await http::async_read_some(stream_, buffer_, *parser_,
                                 asio::redirect_error(asio::use_awaitable, error));
}

void UpstreamBodyReader::on_end() {
  if (cancel_) cancel_->clear();
  if (!parser_->get().keep_alive() || !give_back_) return;
  // A pooled connection holds no buffer while it waits for its next request.
  if (connection_->buffer().size() == 0) connection_->buffer().shrink_to_fit();
  give_back_(std::move(connection_));
}

}  // namespace korva
