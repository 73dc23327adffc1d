#include "proxy/h2_support.h"

#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace korva::h2 {

namespace asio = boost::asio;

std::vector<nghttp2_nv> HeaderList::view() const {
  std::vector<nghttp2_nv> nva;
  nva.reserve(fields_.size());
  for (const auto& [name, value] : fields_) {
    nva.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                   reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                   value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  return nva;
}

int submit_settings(nghttp2_session* session) {
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxConcurrentStreams},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(kStreamWindow)}};
  const int rv = nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, 2);
  if (rv != 0) return rv;
  return nghttp2_session_set_local_window_size(session, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
}

asio::awaitable<bool> flush(nghttp2_session* session, AnyStream& stream,
                            boost::system::error_code& error) {
  // Frames are gathered into one write of up to kWriteChunk bytes; the
  // copy also keeps them safe from the session while the write runs.
  constexpr size_t kWriteChunk = 256 * 1024;
  std::string out;
  for (;;) {
    out.clear();
    for (;;) {
      const uint8_t* data = nullptr;
      const ssize_t size = nghttp2_session_mem_send(session, &data);
      if (size < 0) {
        error = asio::error::fault;
        co_return false;
      }
      if (size == 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
      if (out.size() >= kWriteChunk) break;
    }
    if (out.empty()) co_return true;
    co_await asio::async_write(stream, asio::buffer(out),
                               asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return false;
  }
}

asio::awaitable<bool> receive(nghttp2_session* session, AnyStream& stream,
                              std::vector<uint8_t>& buffer, boost::system::error_code& error,
                              std::string& protocol_error) {
  const size_t read = co_await stream.async_read_some(
      asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return false;
  const ssize_t used = nghttp2_session_mem_recv(session, buffer.data(), read);
  if (used < 0) {
    protocol_error = nghttp2_strerror(static_cast<int>(used));
    co_return false;
  }
  co_return true;
}

}  // namespace korva::h2
