// A plain-text HTTP/2 server on 127.0.0.1 that answers every request with
// the same scripted bytes, for the gRPC wire cases a real gRPC server never
// produces: missing messages or trailers, odd headers, oversize or
// compressed messages. It records each request's headers and body.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class RawH2Server {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  struct Answer {
    Headers headers{{":status", "200"}, {"content-type", "application/grpc"}};
    std::string body;  // the DATA bytes, gRPC framing included
    // Sent after the body; none: the body's last frame ends the stream.
    // With an empty body and `headers_end_stream`, there are none either.
    std::optional<Headers> trailers = Headers{{"grpc-status", "0"}};
    // The head alone ends the stream (a trailers-only answer).
    bool headers_end_stream = false;
  };

  struct Request {
    Headers headers;
    std::string body;
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
  };

  explicit RawH2Server(Answer answer);
  ~RawH2Server();
  RawH2Server(const RawH2Server&) = delete;
  RawH2Server& operator=(const RawH2Server&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Waits (bounded) until `count` requests have ended; true when they have.
  bool WaitForRequests(size_t count);
  std::vector<Request> requests() const;

  // One gRPC message frame: the flag, the big-endian length, the bytes.
  static std::string Frame(const std::string& message, uint8_t compressed_flag = 0);

 private:
  struct Session;
  void Serve();
  void ServeConnection(int fd);
  void Record(Request request);

  Answer answer_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Request> requests_;
};
