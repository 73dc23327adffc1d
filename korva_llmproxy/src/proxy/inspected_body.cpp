#include "proxy/inspected_body.h"

#include <algorithm>

namespace korva {

InspectedBody::InspectedBody(std::unique_ptr<BodyReader> inner, size_t keep, Finish finish,
                             std::optional<uint64_t> declared)
    : inner_(std::move(inner)), keep_(keep), finish_(std::move(finish)) {
  if (declared) kept_.reserve(static_cast<size_t>(std::min<uint64_t>(*declared, keep_)));
}

boost::asio::awaitable<IoResult<std::string_view>> InspectedBody::read() {
  if (finished_) co_return std::string_view();
  IoResult<std::string_view> piece = co_await inner_->read();
  if (!piece.ok()) {
    if (Finish finish = std::exchange(finish_, nullptr)) {
      co_await finish(std::move(kept_), total_, piece.error().message);
    }
    co_return piece;
  }
  const std::string_view bytes = piece.value();
  total_ += bytes.size();
  if (kept_.size() < keep_) kept_.append(bytes.substr(0, std::min(keep_ - kept_.size(), bytes.size())));
  if (inner_->done()) {
    finished_ = true;
    co_await finish_(std::move(kept_), total_, std::nullopt);
  }
  co_return bytes;
}

}  // namespace korva
