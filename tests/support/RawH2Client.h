// A raw HTTP/2 client with prior knowledge that never acknowledges the
// server's SETTINGS (so the server's HTTP/2 library holds it to no stream
// limit of its own): it sends the frames it is given and reads frames one
// at a time, on a plain connection to a port on 127.0.0.1.
#pragma once

#include <nghttp2/nghttp2.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

// A frame's bytes: its 9-byte head and `payload`.
inline std::string H2FrameBytes(uint8_t type, uint8_t flags, uint32_t stream,
                                std::string_view payload) {
  const size_t length = payload.size();
  std::string frame = {static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                       static_cast<char>(length),       static_cast<char>(type),
                       static_cast<char>(flags),        static_cast<char>(stream >> 24),
                       static_cast<char>(stream >> 16), static_cast<char>(stream >> 8),
                       static_cast<char>(stream)};
  return frame + std::string(payload);
}

class RawH2Client {
 public:
  struct Frame {
    uint8_t type = 0;
    uint8_t flags = 0;
    uint32_t stream = 0;
    std::string payload;
  };

  RawH2Client(uint16_t port, std::string authority)
      : socket_(io_), authority_(std::move(authority)) {
    boost::system::error_code error;
    socket_.connect({boost::asio::ip::address_v4::loopback(), port}, error);
    // A read waits no longer than this.
    timeval limit{10, 0};
    setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    nghttp2_hd_deflate_new(&deflater_, 4096);
    Send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + H2FrameBytes(NGHTTP2_SETTINGS, 0, 0, ""));
  }
  ~RawH2Client() { nghttp2_hd_deflate_del(deflater_); }
  RawH2Client(const RawH2Client&) = delete;
  RawH2Client& operator=(const RawH2Client&) = delete;

  // A GET of "/r<stream>" on `stream` that ends the stream, as frame bytes.
  std::string Request(uint32_t stream) {
    const std::string path = "/r" + std::to_string(stream);
    std::vector<std::pair<std::string, std::string>> fields = {
        {":method", "GET"}, {":scheme", "http"}, {":authority", authority_}, {":path", path}};
    std::vector<nghttp2_nv> nva;
    for (auto& [name, value] : fields) {
      nva.push_back({reinterpret_cast<uint8_t*>(name.data()),
                     reinterpret_cast<uint8_t*>(value.data()), name.size(), value.size(),
                     NGHTTP2_NV_FLAG_NONE});
    }
    std::string block(nghttp2_hd_deflate_bound(deflater_, nva.data(), nva.size()), '\0');
    const ssize_t length = nghttp2_hd_deflate_hd(
        deflater_, reinterpret_cast<uint8_t*>(block.data()), block.size(), nva.data(), nva.size());
    block.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return H2FrameBytes(NGHTTP2_HEADERS, NGHTTP2_FLAG_END_STREAM | NGHTTP2_FLAG_END_HEADERS,
                        stream, block);
  }
  static std::string Reset(uint32_t stream) {
    return H2FrameBytes(NGHTTP2_RST_STREAM, 0, stream, std::string("\0\0\0\x08", 4));
  }
  void Send(const std::string& bytes) {
    boost::system::error_code ignored;
    boost::asio::write(socket_, boost::asio::buffer(bytes), ignored);
  }
  // The next frame; none at the end of the connection or after 10 s.
  std::optional<Frame> ReadFrame() {
    unsigned char head[9];
    if (!ReadExactly(head, sizeof(head))) return std::nullopt;
    Frame frame;
    frame.type = head[3];
    frame.flags = head[4];
    frame.stream = (static_cast<uint32_t>(head[5] & 0x7f) << 24) |
                   (static_cast<uint32_t>(head[6]) << 16) | (static_cast<uint32_t>(head[7]) << 8) |
                   head[8];
    frame.payload.resize((static_cast<size_t>(head[0]) << 16) | (head[1] << 8) | head[2]);
    if (!ReadExactly(frame.payload.data(), frame.payload.size())) return std::nullopt;
    return frame;
  }
  // True when the peer ends the connection within 10 s.
  bool Ended() {
    char scrap[256];
    for (;;) {
      const ssize_t got = ::recv(socket_.native_handle(), scrap, sizeof(scrap), 0);
      if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
      if (got < 0) return false;
    }
  }

 private:
  // Plain receives, which keep to the socket's receive timeout.
  bool ReadExactly(void* into, size_t size) {
    auto* at = static_cast<char*>(into);
    while (size > 0) {
      const ssize_t got = ::recv(socket_.native_handle(), at, size, 0);
      if (got <= 0) return false;
      at += got;
      size -= static_cast<size_t>(got);
    }
    return true;
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string authority_;
  nghttp2_hd_deflater* deflater_ = nullptr;
};
