#include "vex_client/src/clients/grpc_call.h"

#include <grpcpp/alarm.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/support/client_callback.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <mutex>

#include "vex_client/src/clients/pending_wake.h"
#include "vex_client/src/clients/status_mapping.h"

// Exported by libgrpc, though not in its public headers: the flags of the
// last message the call received. gRPC C++ hands over a message sent with
// the compressed flag but no grpc-encoding as if it were plain; this is the
// only way to refuse it. The flag is gRPC's internal "compressed" bit.
uint32_t grpc_call_test_only_get_message_flags(grpc_call* call);
constexpr uint32_t kMessageCompressedFlag = 0x80000000u;

namespace vex_client::clients {
namespace {

// Limits past this are as good as none, and stay clear of time overflow.
constexpr std::chrono::seconds kLongestHeadLimit{std::chrono::hours(24 * 365 * 10)};

// Shared between a call and its head-limit alarm, which may fire after the
// call has ended and gone.
struct HeadWatch {
  std::mutex mutex;
  grpc::ClientContext* context = nullptr;  // null once the call is done
  bool head_arrived = false;
  bool expired = false;

  void Expire() {
    std::lock_guard<std::mutex> lock(mutex);
    if (context == nullptr || head_arrived) return;
    expired = true;
    context->TryCancel();
  }
};

}  // namespace

class GrpcCall::Reactor : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
 public:
  using Waiter = std::shared_ptr<PendingWake<CallEvent>>;

  Reactor(const ChannelHandle& channel, const std::string& method, grpc::ByteBuffer request)
      : request_(std::move(request)), watch_(std::make_shared<HeadWatch>()) {
    watch_->context = &context_;
    grpc::GenericStub stub(channel.channel);
    stub.PrepareBidiStreamingCall(&context_, method, grpc::StubOptions(), this);
  }

  // Starts the call; the reactor keeps itself alive until OnDone.
  void Start(std::shared_ptr<Reactor> self, std::chrono::seconds head_limit) {
    self_ = std::move(self);
    StartWriteLast(&request_, grpc::WriteOptions());
    StartRead(&incoming_);
    StartCall();
    auto limit = std::min(head_limit, kLongestHeadLimit);
    alarm_.Set(std::chrono::system_clock::now() + limit,
               [watch = watch_](bool fired) {
                 if (fired) watch->Expire();
               });
  }

  void Cancel() {
    std::lock_guard<std::mutex> lock(watch_->mutex);
    if (watch_->context != nullptr) watch_->context->TryCancel();
  }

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
  void OnReadInitialMetadataDone(bool) override {
    std::lock_guard<std::mutex> lock(watch_->mutex);
    watch_->head_arrived = true;
  }

  void OnReadDone(bool ok) override {
    if (!ok) return;  // the stream's end; OnDone follows
    if (grpc_call_test_only_get_message_flags(context_.c_call()) & kMessageCompressedFlag) {
      std::lock_guard<std::mutex> lock(watch_->mutex);
      refused_ = CompressedMessageStatus();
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
    grpc::Status final_status;
    {
      std::lock_guard<std::mutex> lock(watch_->mutex);
      if (watch_->expired) {
        final_status = grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded");
      } else if (refused_) {
        final_status = *refused_;
      } else {
        final_status = NormalizeStatus(status, watch_->head_arrived);
      }
      watch_->context = nullptr;
    }
    alarm_.Cancel();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      final_ = std::move(final_status);
    }
    Wake();
    std::shared_ptr<Reactor> self = std::move(self_);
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
  std::shared_ptr<HeadWatch> watch_;
  grpc::Alarm alarm_;
  std::shared_ptr<Reactor> self_;
  std::optional<grpc::Status> refused_;  // guarded by watch_->mutex

  std::mutex mutex_;
  std::deque<grpc::ByteBuffer> messages_;
  std::optional<grpc::Status> final_;
  Waiter waiter_;
};

GrpcCall::GrpcCall(const ChannelHandle& channel, const std::string& method,
                   grpc::ByteBuffer request)
    : reactor_(std::make_shared<Reactor>(channel, method, std::move(request))) {
  reactor_->Start(reactor_, channel.head_limit);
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
