// A message body that arrives piece by piece: the proxy hands each piece
// on as it comes, so a body never has to be held whole.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "proxy/io_result.h"

namespace korva {

class BodyReader {
 public:
  virtual ~BodyReader() = default;

  // The next piece, valid until the next call; empty only once the body
  // has ended. An error when the body cannot be read.
  virtual boost::asio::awaitable<IoResult<std::string_view>> read() = 0;
  // True once the last piece has been given.
  virtual bool done() const = 0;
  // True once a read has failed.
  virtual bool failed() const { return false; }
  // True when the next read gives a piece (or the end) without waiting for
  // the peer; false when that is not known.
  virtual bool ready() const { return false; }
};

// A body held whole, given as one piece.
class WholeBody final : public BodyReader {
 public:
  explicit WholeBody(std::string body) : body_(std::move(body)) {}

  boost::asio::awaitable<IoResult<std::string_view>> read() override {
    done_ = true;
    co_return std::string_view(body_);
  }
  bool done() const override { return done_; }
  bool ready() const override { return true; }

 private:
  std::string body_;
  bool done_ = false;
};

}  // namespace korva
