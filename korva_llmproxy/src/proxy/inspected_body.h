// An answer body on its way to the client: each piece is handed on as it
// comes, the first `keep` bytes are kept, and once the body has ended
// `finish` gets them with the body's whole size, before the last piece is
// handed on (so what the finish records is in place when the client has
// seen the end). A body whose read fails is finished too, with the
// error; one dropped unfinished is never finished.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "proxy/body_reader.h"

namespace korva {

class InspectedBody final : public BodyReader {
 public:
  using Finish = std::function<boost::asio::awaitable<void>(
      std::string kept, uint64_t total, std::optional<std::string> error)>;

  // `declared`, the body's length when its head gives one, lets the kept
  // bytes' room be made once instead of by doubling.
  InspectedBody(std::unique_ptr<BodyReader> inner, size_t keep, Finish finish,
                std::optional<uint64_t> declared = std::nullopt);

  boost::asio::awaitable<IoResult<std::string_view>> read() override;
  bool done() const override { return finished_; }
  bool failed() const override { return inner_->failed(); }
  bool ready() const override { return finished_ || inner_->ready(); }

 private:
  std::unique_ptr<BodyReader> inner_;
  size_t keep_;
  Finish finish_;
  std::string kept_;
  uint64_t total_ = 0;
  bool finished_ = false;
};

}  // namespace korva
