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
#include <functional>
#include <map>
#include <vector>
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
// threads, the call would make that thread join itself. The thread starts
// with the first call dropped and ends when drained.
class Reaper {
 public:
  static Reaper& Get() {
    static Reaper* reaper = new Reaper;  // never destroyed: it outlives every call
    return *reaper;
  }

  void Drop(std::shared_ptr<void> ended) {
    std::thread exited;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(ended));
      if (!running_) {
        exited = std::move(thread_);
        running_ = true;
        thread_ = std::thread([this] { Run(); });
      }
      ready_.notify_one();
    }
    if (exited.joinable()) exited.join();
  }

  // Drops what is queued and ends the thread.
  void Drain() {
    std::thread thread;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      ready_.notify_one();
      thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) break;
      std::shared_ptr<void> ended = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      ended.reset();
      lock.lock();
    }
    running_ = false;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<void>> queue_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// The calls not yet ended, and the reactions gRPC still owes them: each
// call's OnDone and the callback of its head-limit alarm.
class OpenCalls {
 public:
  static OpenCalls& Get() {
    static OpenCalls* calls = new OpenCalls;  // never destroyed: it outlives every call
    return *calls;
  }

  void Add(const void* call, std::function<void()> cancel) {
    std::lock_guard<std::mutex> lock(mutex_);
    cancels_[call] = std::move(cancel);
    owed_ += 2;
  }
  void Ended(const void* call) {
    std::lock_guard<std::mutex> lock(mutex_);
    cancels_.erase(call);
  }
  void Reacted() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--owed_ == 0) settled_.notify_all();
  }

  void CancelAll() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      std::vector<std::function<void()>> cancels;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [call, cancel] : cancels_) cancels.push_back(cancel);
      }
      // Outside the lock: gRPC may run a reaction on the cancelling thread.
      for (const auto& cancel : cancels) cancel();
      std::unique_lock<std::mutex> lock(mutex_);
      // Calls started meanwhile are cancelled in the next round.
      if (settled_.wait_for(lock, std::chrono::milliseconds(100), [this] { return owed_ == 0; }) ||
          std::chrono::steady_clock::now() > limit) {
        return;
      }
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable settled_;
  std::map<const void*, std::function<void()>> cancels_;
  size_t owed_ = 0;
};

// Why the channel can take no request now; none when it can.
std::optional<std::string> NotReady(const ChannelHandle& channel) {
  if (!channel.channel) return "no channel";
  if (channel.channel->GetState(false) == GRPC_CHANNEL_SHUTDOWN) return "channel shut down";
  return std::nullopt;
}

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
    OpenCalls::Get().Add(this, [weak] {
      if (auto reactor = weak.lock()) reactor->Cancel();
    });
    alarm_.Set(std::chrono::system_clock::now() + std::min(head_limit, kLongestHeadLimit),
               [weak](bool fired) {
                 if (auto reactor = weak.lock(); reactor && fired) reactor->ExpireHead();
                 OpenCalls::Get().Reacted();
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
    OpenCalls::Get().Ended(this);
    Reaper::Get().Drop(std::move(self_));
    OpenCalls::Get().Reacted();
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
                   grpc::ByteBuffer request) {
  if (std::optional<std::string> why = NotReady(channel)) {
    not_ready_ = grpc::Status(grpc::StatusCode::UNKNOWN, "Service was not ready: " + *why);
    return;
  }
  reactor_ = std::make_shared<Reactor>(channel, method, std::move(request));
  reactor_->Start(channel.head_limit);
}

GrpcCall::~GrpcCall() {
  if (reactor_) reactor_->Cancel();
}

boost::asio::awaitable<CallEvent> GrpcCall::next() {
  if (not_ready_) co_return CallEvent{std::nullopt, *not_ready_};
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

void CancelOpenCalls() {
  OpenCalls::Get().CancelAll();
  Reaper::Get().Drain();
}

}  // namespace vex_client::clients
