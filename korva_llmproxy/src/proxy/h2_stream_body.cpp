#include "proxy/h2_stream_body.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace korva::h2 {

int new_session(nghttp2_session** session, const nghttp2_session_callbacks* callbacks,
                void* user, bool server) {
  nghttp2_option* option = nullptr;
  if (const int rv = nghttp2_option_new(&option); rv != 0) return rv;
  nghttp2_option_set_no_auto_window_update(option, 1);
  const int rv = server ? nghttp2_session_server_new2(session, callbacks, user, option)
                        : nghttp2_session_client_new2(session, callbacks, user, option);
  nghttp2_option_del(option);
  return rv;
}

void Inbox::add(nghttp2_session* session, int32_t id, std::string_view bytes) {
  if (abandoned) {
    nghttp2_session_consume(session, id, bytes.size());
    return;
  }
  chunks_.emplace_back(bytes);
  size_ += bytes.size();
}

std::string Inbox::take(nghttp2_session* session, int32_t id) {
  if (chunks_.empty()) return {};
  std::string piece = std::move(chunks_.front());
  chunks_.pop_front();
  while (!chunks_.empty() && piece.size() + chunks_.front().size() <= kPiece) {
    piece += chunks_.front();
    chunks_.pop_front();
  }
  size_ -= piece.size();
  nghttp2_session_consume(session, id, piece.size());
  return piece;
}

void Inbox::abandon(nghttp2_session* session, int32_t id) {
  abandoned = true;
  if (size_ > 0) nghttp2_session_consume(session, id, size_);
  chunks_.clear();
  size_ = 0;
}

void Outbox::push(std::string_view bytes) {
  // What was sent goes first, so the box holds no more than what waits.
  data_.erase(0, sent_);
  sent_ = 0;
  data_.append(bytes);
}

nghttp2_data_provider Outbox::provider() {
  nghttp2_data_provider provider{};
  provider.source.ptr = this;
  provider.read_callback = read;
  return provider;
}

ssize_t Outbox::read(nghttp2_session*, int32_t, uint8_t* out, size_t length, uint32_t* flags,
                     nghttp2_data_source* source, void*) {
  auto* box = static_cast<Outbox*>(source->ptr);
  const size_t count = std::min(length, box->data_.size() - box->sent_);
  if (count == 0 && !box->ended_) return NGHTTP2_ERR_DEFERRED;
  const bool was_full = box->full();
  std::memcpy(out, box->data_.data() + box->sent_, count);
  box->sent_ += count;
  if (box->sent_ == box->data_.size()) {
    box->data_.clear();
    box->sent_ = 0;
    if (box->ended_) *flags |= NGHTTP2_DATA_FLAG_EOF;
    box->room_.notify();
  } else if (was_full && !box->full()) {
    box->room_.notify();
  }
  return static_cast<ssize_t>(count);
}

}  // namespace korva::h2
