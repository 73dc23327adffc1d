#include "support/GoawayH2Upstream.h"

#include <arpa/inet.h>
#include <nghttp2/nghttp2.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "support/LoopbackPorts.h"

namespace {

int SelectH2(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
             unsigned int in_length, void*) {
  static const unsigned char kH2[] = {2, 'h', '2'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, out_length, kH2, sizeof(kH2), in, in_length) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

nghttp2_nv Nv(const std::string& name, const std::string& value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

struct GoawayH2Upstream::Session {
  GoawayH2Upstream* server;
  SSL* ssl;
  int number;
  nghttp2_session* h2 = nullptr;
  std::map<int32_t, std::string> bodies;
  std::map<int32_t, std::string> answers;

  bool goes_away() const { return number <= server->goaway_connections_; }

  static ssize_t Send(nghttp2_session*, const uint8_t* data, size_t length, int, void* user) {
    auto* self = static_cast<Session*>(user);
    const int n = SSL_write(self->ssl, data, static_cast<int>(length));
    return n > 0 ? n : NGHTTP2_ERR_CALLBACK_FAILURE;
  }

  static int OnData(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data,
                    size_t length, void* user) {
    static_cast<Session*>(user)->bodies[stream_id].append(reinterpret_cast<const char*>(data),
                                                          length);
    return 0;
  }

  static int OnFrame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    auto* self = static_cast<Session*>(user);
    const int32_t id = frame->hd.stream_id;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST &&
        self->goes_away()) {
      nghttp2_submit_goaway(self->h2, NGHTTP2_FLAG_NONE, id - 1, NGHTTP2_NO_ERROR, nullptr, 0);
      ++self->server->goaways_;
      return 0;
    }
    const bool request_end = (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
                             (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (request_end && !self->goes_away()) self->Respond(id);
    return 0;
  }

  static ssize_t ReadAnswer(nghttp2_session*, int32_t stream_id, uint8_t* buffer, size_t length,
                            uint32_t* flags, nghttp2_data_source*, void* user) {
    std::string& rest = static_cast<Session*>(user)->answers[stream_id];
    const size_t n = std::min(length, rest.size());
    std::memcpy(buffer, rest.data(), n);
    rest.erase(0, n);
    if (rest.empty()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  void Respond(int32_t id) {
    {
      std::lock_guard lock(server->mutex_);
      server->answered_.push_back(bodies[id]);
    }
    answers[id] = "answered on connection " + std::to_string(number);
    const std::string status = ":status", ok = "200", type = "content-type", text = "text/plain";
    const nghttp2_nv head[] = {Nv(status, ok), Nv(type, text)};
    nghttp2_data_provider provider{};
    provider.read_callback = &Session::ReadAnswer;
    nghttp2_submit_response(h2, id, head, 2, &provider);
  }
};

GoawayH2Upstream::GoawayH2Upstream(const TestServerCert& cert, int goaway_connections)
    : goaway_connections_(goaway_connections) {
  tls_ = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(tls_, SSL_CTX_get0_certificate(cert.config->native_handle()));
  SSL_CTX_use_PrivateKey(tls_, cert.key.get());
  SSL_CTX_set_alpn_select_cb(tls_, SelectH2, nullptr);
  listen_fd_ = ListenOnLoopback(port_);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Serve(); });
}

GoawayH2Upstream::~GoawayH2Upstream() {
  uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof(one));
  thread_.join();
  for (std::thread& worker : workers_) worker.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
  SSL_CTX_free(tls_);
}

std::vector<std::string> GoawayH2Upstream::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

void GoawayH2Upstream::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int number = ++connections_;
    workers_.emplace_back([this, fd, number] {
      ServeConnection(fd, number);
      ::close(fd);
    });
  }
}

void GoawayH2Upstream::ServeConnection(int fd, int number) {
  // Every blocking step is bounded.
  const timeval bound{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
  SSL* ssl = SSL_new(tls_);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    return;
  }
  Session session{this, ssl, number};
  nghttp2_session_callbacks* callbacks;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_send_callback(callbacks, &Session::Send);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Session::OnData);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Session::OnFrame);
  nghttp2_session_server_new(&session.h2, callbacks, &session);
  nghttp2_session_callbacks_del(callbacks);
  nghttp2_submit_settings(session.h2, NGHTTP2_FLAG_NONE, nullptr, 0);

  // After a GOAWAY the connection is read on until the client closes it, so
  // that the client reads the GOAWAY before any reset.
  uint8_t buffer[16384];
  while (nghttp2_session_send(session.h2) == 0) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (SSL_pending(ssl) == 0) {
      if (::poll(fds, 2, 10000) <= 0 || fds[1].revents) break;
    }
    const int n = SSL_read(ssl, buffer, sizeof(buffer));
    if (n <= 0) break;
    if (nghttp2_session_mem_recv(session.h2, buffer, static_cast<size_t>(n)) < 0) break;
  }
  nghttp2_session_del(session.h2);
  SSL_shutdown(ssl);
  SSL_free(ssl);
}
