#include "vex_client/src/clients/grpc_call.h"

#include <grpc/compression.h>
#include <grpcpp/alarm.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/client_callback.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <deque>
#include <mutex>

#include "vex_client/src/clients/pending_wake.h"
#include "vex_client/src/clients/status_mapping.h"

// Exported by libgrpc, though not in its public headers: the flags of the
// last message a call received, and the compression its answer announced.
// gRPC C++ hands over a message sent with the compressed flag but no
// grpc-encoding as if it were plain, and may still finish a call whose
// grpc-encoding it refuses with the server's status; these are the only way
// to refuse both for sure. The flag is gRPC's internal "compressed" bit.
uint32_t grpc_call_test_only_get_message_flags(grpc_call* call);
grpc_compression_algorithm grpc_call_test_only_get_compression_algorithm(grpc_call* call);
constexpr uint32_t kMessageCompressedFlag = 0x80000000u;

namespace vex_client::clients {
namespace {

// Limits past this are as good as none, and stay clear of time overflow.
constexpr std::chrono::seconds kLongestHeadLimit{std::chrono::hours(24 * 365 * 10)};

// Drops ended calls on a thread of its own. An ended call may hold the last
// reference to its channel, and gRPC C++ stops its callback threads - joins
// them - with the last channel that used them: dropped on one of those
// threads, the call would make that thread join itself.
class Reaper {
 public:
  static void Drop(std::shared_ptr<void> ended) {
    static Reaper* reaper = new Reaper;  // never destroyed: it outlives every call
    reaper->Push(std::move(ended));
  }

 private:
  Reaper() { std::thread([this] { Run(); }).detach(); }

  void Push(std::shared_ptr<void> ended) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(ended));
    ready_.notify_one();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !queue_.empty(); });
      std::shared_ptr<void> ended = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      ended.reset();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<void>> queue_;
};

}  // namespace

// No lock is held while the call is cancelled: gRPC may run a reaction on
// the cancelling thread.
class GrpcCall::Reactor : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer>,
                          public std::enable_shared_from_this<Reactor> {
 public:
  using Waiter = std::shared_ptr<PendingWake<CallEvent>>;

  Reactor(const ChannelHandle& channel, const std::string& method, grpc::ByteBuffer request)
      : request_(std::move(request)) {
    grpc::GenericStub stub(channel.channel);
    stub.PrepareBidiStreamingCall(&context_, method, grpc::StubOptions(), this);
  }

  // Starts the call; the reactor keeps itself alive until OnDone.
  void Start(std::chrono::seconds head_limit) {
    self_ = shared_from_this();
    std::weak_ptr<Reactor> weak = self_;
    alarm_.Set(std::chrono::system_clock::now() + std::min(head_limit, kLongestHeadLimit),
               [weak](bool fired) {
                 if (auto reactor = weak.lock(); reactor && fired) reactor->ExpireHead();
               });
    StartWriteLast(&request_, grpc::WriteOptions());
    StartRead(&incoming_);
    StartCall();
  }

  void Cancel() { context_.TryCancel(); }

  // Hands the next event to `waiter`, now or when it arrives.
  void Next(Waiter waiter) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (auto event = TakeEvent()) {
      lock.unlock();
      waiter->Wake(std::move(*event));
      return;
    }
    waiter_ = std::move(waiter);
  }

 private:
  void ExpireHead() {
    if (head_arrived_.load()) return;
    expired_ = true;
    context_.TryCancel();
  }

  void OnReadInitialMetadataDone(bool) override { head_arrived_ = true; }

  // Answers are accepted uncompressed only.
  std::optional<grpc::Status> CompressionRefusal() {
    grpc_call* call = context_.c_call();
    grpc_compression_algorithm algorithm = grpc_call_test_only_get_compression_algorithm(call);
    if (algorithm != GRPC_COMPRESS_NONE) {
      const char* name = "unknown";
      grpc_compression_algorithm_name(algorithm, &name);
      return UnsupportedEncodingStatus(name);
    }
    if (grpc_call_test_only_get_message_flags(call) & kMessageCompressedFlag) {
      return CompressedMessageStatus();
    }
    return std::nullopt;
  }

  void OnReadDone(bool ok) override {
    if (!ok) return;  // the stream's end; OnDone follows
    if (auto refusal = CompressionRefusal()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        refused_ = std::move(refusal);
      }
      context_.TryCancel();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(std::move(incoming_));
      incoming_.Clear();
    }
    Wake();
    StartRead(&incoming_);
  }

  void OnDone(const grpc::Status& status) override {
    alarm_.Cancel();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (expired_) {
        final_ = grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded");
      } else if (refused_) {
        final_ = *refused_;
      } else if (auto refusal = CompressionRefusal()) {
        final_ = std::move(refusal);
      } else {
        final_ = NormalizeStatus(status, head_arrived_);
      }
    }
    Wake();
    Reaper::Drop(std::move(self_));
  }

  std::optional<CallEvent> TakeEvent() {
    if (!messages_.empty()) {
      CallEvent event{std::move(messages_.front()), grpc::Status::OK};
      messages_.pop_front();
      return event;
    }
    if (final_) return CallEvent{std::nullopt, *final_};
    return std::nullopt;
  }

  void Wake() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!waiter_) return;
    auto event = TakeEvent();
    if (!event) return;
    Waiter waiter = std::move(waiter_);
    waiter_ = nullptr;
    lock.unlock();
    waiter->Wake(std::move(*event));
  }

  grpc::ClientContext context_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer incoming_;
  grpc::Alarm alarm_;
  std::shared_ptr<Reactor> self_;
  std::atomic<bool> head_arrived_{false};
  std::atomic<bool> expired_{false};

  std::mutex mutex_;
  std::deque<grpc::ByteBuffer> messages_;
  std::optional<grpc::Status> refused_;
  std::optional<grpc::Status> final_;
  Waiter waiter_;
};

GrpcCall::GrpcCall(const ChannelHandle& channel, const std::string& method,
                   grpc::ByteBuffer request)
    : reactor_(std::make_shared<Reactor>(channel, method, std::move(request))) {
  reactor_->Start(channel.head_limit);
}

GrpcCall::~GrpcCall() { reactor_->Cancel(); }

boost::asio::awaitable<CallEvent> GrpcCall::next() {
  auto initiate = [reactor = reactor_](auto handler) {
    reactor->Next(MakePendingWake<CallEvent>(std::move(handler)));
  };
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                 void(CallEvent)>(initiate,
                                                                  boost::asio::use_awaitable);
}

boost::asio::awaitable<Result<grpc::ByteBuffer, grpc::Status>> UnaryCall(
    ChannelHandle channel, std::string method, grpc::ByteBuffer request) {
  GrpcCall call(channel, method, std::move(request));
  std::optional<grpc::ByteBuffer> first;
  for (;;) {
    CallEvent event = co_await call.next();
    if (event.message) {
      if (!first) first = std::move(event.message);
      continue;
    }
    if (!event.status.ok()) co_return event.status;
    if (!first) co_return grpc::Status(grpc::StatusCode::INTERNAL, "Missing response message.");
    co_return std::move(*first);
  }
}

}  // namespace vex_client::clients
