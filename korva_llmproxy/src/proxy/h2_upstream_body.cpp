#include "proxy/h2_upstream_body.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korva {

namespace asio = boost::asio;

H2UpstreamBody::~H2UpstreamBody() {
  if (cancel_) cancel_->clear();
  if (!done_) session_->reset(stream_);
}

asio::awaitable<IoResult<std::string_view>> H2UpstreamBody::read() {
  if (done_) co_return std::string_view();
  H2UpstreamSession::Piece piece = co_await asio::co_spawn(
      session_->executor(), session_->take(stream_), asio::use_awaitable);
  if (piece.error) {
    failed_ = true;
    co_return IoError::other(*piece.error);
  }
  piece_ = std::move(piece.data);
  if (piece.ended) {
    done_ = true;
    if (cancel_) cancel_->clear();
  }
  co_return std::string_view(piece_);
}

}  // namespace korva
