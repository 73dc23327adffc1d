// A fake access-management server in gRPC C++ on 127.0.0.1, serving all six
// calls by their method paths with scripted answers. It records every
// request (path, metadata, body) and counts its open TCP connections.
// The response head goes out as soon as a call arrives (or after the
// scripted delay), not with the first message.
#pragma once

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/server.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FakeVexServer {
 public:
  struct Answer {
    std::vector<std::string> messages;  // serialized response messages
    grpc::Status status = grpc::Status::OK;
    std::chrono::milliseconds head_delay{0};    // before the response head
    std::chrono::milliseconds finish_delay{0};  // after the last message
  };
  static constexpr std::chrono::hours kForever{24};

  struct Request {
    std::string path;
    std::string body;
    std::multimap<std::string, std::string> metadata;
  };

  FakeVexServer();
  ~FakeVexServer();
  FakeVexServer(const FakeVexServer&) = delete;
  FakeVexServer& operator=(const FakeVexServer&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Answers for calls of `path`, in order; the last one repeats. Without a
  // script a call gets one empty message and OK.
  void Script(const std::string& path, std::vector<Answer> answers);
  template <typename Message>
  static std::string Bytes(const Message& message) { return message.SerializeAsString(); }

  std::vector<Request> requests() const;
  // Waits (bounded) until `count` requests of `path` have arrived.
  bool WaitForRequests(const std::string& path, size_t count);
  // TCP connections to the server open now.
  int connections() const;

  // Stops serving: open calls are cancelled, new connections refused.
  void Stop();

 private:
  class Reactor;
  class Service : public grpc::CallbackGenericService {
   public:
    explicit Service(FakeVexServer* owner) : owner_(owner) {}
    grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override;

   private:
    FakeVexServer* owner_;
  };
  Answer Next(const std::string& path);
  void Record(Request request);

  std::mutex mutex_;
  mutable std::mutex records_mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::deque<Answer>> scripts_;
  std::vector<Request> requests_;

  Service service_{this};
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
  bool stopped_ = false;
};
