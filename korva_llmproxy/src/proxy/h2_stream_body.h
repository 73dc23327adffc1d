// The body bytes of one HTTP/2 stream on their way through a session, the
// same for both sides. Received bytes wait in an Inbox until their reader
// takes them, and only then is their flow-control window given back, so a
// peer sends no more than the stream's window ahead of its reader. Bytes
// to send wait in an Outbox for the session's data provider; its producer
// waits while the box is full, so a slow peer (its window closed) holds up
// the producer instead of filling memory.
#pragma once

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/wake_signal.h"

namespace korva::h2 {

// Sessions made with this take no window back by themselves: see Inbox.
int new_session(nghttp2_session** session, const nghttp2_session_callbacks* callbacks,
                void* user, bool server);

class Inbox {
 public:
  // The peer ended the body.
  bool ended = false;
  // The stream ended before its body did.
  std::optional<std::string> failure;
  // No reader any more: arriving bytes are dropped.
  bool abandoned = false;

  // Something for the reader: bytes, the end or a failure.
  bool ready() const { return size_ > 0 || ended || failure.has_value(); }
  bool empty() const { return size_ == 0; }
  // Bytes that arrived on stream `id`.
  void add(nghttp2_session* session, int32_t id, std::string_view bytes);
  // The next piece of what has arrived (at most kPiece bytes, unless one
  // frame's data is larger), its window given back.
  std::string take(nghttp2_session* session, int32_t id);
  // The reader is gone: what is held is dropped and its window given back.
  void abandon(nghttp2_session* session, int32_t id);

 private:
  static constexpr size_t kPiece = 64 * 1024;

  // The frames' data as it came.
  std::deque<std::string> chunks_;
  size_t size_ = 0;
};

class Outbox {
 public:
  // `room` is notified when the box has room again, and when it has been
  // read empty.
  explicit Outbox(WakeSignal& room) : room_(room) {}

  void push(std::string_view bytes);
  void end() { ended_ = true; }
  bool full() const { return data_.size() - sent_ >= kLimit; }
  bool empty() const { return data_.size() == sent_; }
  // Reads the box for nghttp2 (deferring while it is empty); the box must
  // outlive the stream's session.
  nghttp2_data_provider provider();

 private:
  static constexpr size_t kLimit = 128 * 1024;
  static ssize_t read(nghttp2_session*, int32_t, uint8_t* out, size_t length, uint32_t* flags,
                      nghttp2_data_source* source, void*);

  WakeSignal& room_;
  std::string data_;
  size_t sent_ = 0;
  bool ended_ = false;
};

}  // namespace korva::h2
