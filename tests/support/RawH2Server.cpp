#include "support/RawH2Server.h"

#include <arpa/inet.h>
#include <nghttp2/nghttp2.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "support/LoopbackPorts.h"

namespace {

std::vector<nghttp2_nv> ToNv(const RawH2Server::Headers& headers) {
  std::vector<nghttp2_nv> nv;
  for (const auto& [name, value] : headers) {
    nv.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                  reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                  value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  return nv;
}

}  // namespace

struct RawH2Server::Session {
  RawH2Server* server;
  int fd;
  nghttp2_session* h2 = nullptr;
  std::map<int32_t, Request> streams;
  std::map<int32_t, size_t> sent;  // body bytes sent per stream

  static ssize_t Send(nghttp2_session*, const uint8_t* data, size_t length, int, void* user) {
    auto* self = static_cast<Session*>(user);
    ssize_t n = ::send(self->fd, data, length, MSG_NOSIGNAL);
    if (n < 0) return NGHTTP2_ERR_CALLBACK_FAILURE;
    return n;
  }

  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t namelen, const uint8_t* value, size_t valuelen, uint8_t, void* user) {
    auto* self = static_cast<Session*>(user);
    self->streams[frame->hd.stream_id].headers.emplace_back(
        std::string(reinterpret_cast<const char*>(name), namelen),
        std::string(reinterpret_cast<const char*>(value), valuelen));
    return 0;
  }

  static int OnData(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t len,
                    void* user) {
    auto* self = static_cast<Session*>(user);
    self->streams[stream_id].body.append(reinterpret_cast<const char*>(data), len);
    return 0;
  }

  static int OnFrame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Session*>(user);
    bool request_end = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                       (frame->hd.flags & NGHTTP2_FLAG_END_STREAM);
    if (request_end) self->Respond(frame->hd.stream_id);
    return 0;
  }

  static ssize_t ReadBody(nghttp2_session*, int32_t stream_id, uint8_t* buf, size_t length,
                          uint32_t* data_flags, nghttp2_data_source*, void* user) {
    auto* self = static_cast<Session*>(user);
    const Answer& answer = self->server->answer_;
    size_t& offset = self->sent[stream_id];
    size_t n = std::min(length, answer.body.size() - offset);
    std::memcpy(buf, answer.body.data() + offset, n);
    offset += n;
    if (offset == answer.body.size()) {
      *data_flags |= NGHTTP2_DATA_FLAG_EOF;
      if (answer.trailers) {
        *data_flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        auto nv = ToNv(*answer.trailers);
        nghttp2_submit_trailer(self->h2, stream_id, nv.data(), nv.size());
      }
    }
    return static_cast<ssize_t>(n);
  }

  void Respond(int32_t stream_id) {
    server->Record(std::move(streams[stream_id]));
    streams.erase(stream_id);
    const Answer& answer = server->answer_;
    auto nv = ToNv(answer.headers);
    if (answer.headers_end_stream) {
      nghttp2_submit_response(h2, stream_id, nv.data(), nv.size(), nullptr);
      return;
    }
    nghttp2_data_provider provider{};
    provider.read_callback = &Session::ReadBody;
    nghttp2_submit_response(h2, stream_id, nv.data(), nv.size(), &provider);
  }
};

RawH2Server::RawH2Server(Answer answer) : answer_(std::move(answer)) {
  listen_fd_ = ListenOnLoopback(port_);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Serve(); });
}

RawH2Server::~RawH2Server() {
  uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof(one));
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
}

void RawH2Server::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ServeConnection(fd);
    ::close(fd);
  }
}

void RawH2Server::ServeConnection(int fd) {
  Session session{this, fd, nullptr, {}, {}};
  nghttp2_session_callbacks* callbacks;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_send_callback(callbacks, &Session::Send);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &Session::OnHeader);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Session::OnData);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Session::OnFrame);
  nghttp2_session_server_new(&session.h2, callbacks, &session);
  nghttp2_session_callbacks_del(callbacks);
  nghttp2_submit_settings(session.h2, NGHTTP2_FLAG_NONE, nullptr, 0);

  uint8_t buffer[16384];
  while (nghttp2_session_send(session.h2) == 0 &&
         (nghttp2_session_want_read(session.h2) || nghttp2_session_want_write(session.h2))) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) break;
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    if (nghttp2_session_mem_recv(session.h2, buffer, static_cast<size_t>(n)) < 0) break;
  }
  nghttp2_session_del(session.h2);
}

void RawH2Server::Record(Request request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(std::move(request));
  changed_.notify_all();
}

bool RawH2Server::WaitForRequests(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(30),
                           [&] { return requests_.size() >= count; });
}

std::vector<RawH2Server::Request> RawH2Server::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::string RawH2Server::Frame(const std::string& message, uint8_t compressed_flag) {
  std::string frame(5, '\0');
  frame[0] = static_cast<char>(compressed_flag);
  uint32_t length = static_cast<uint32_t>(message.size());
  for (int i = 0; i < 4; ++i) frame[1 + i] = static_cast<char>(length >> (8 * (3 - i)));
  return frame + message;
}

std::string RawH2Server::Request::Header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return {};
}

bool RawH2Server::Request::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return header.first == name; });
}
