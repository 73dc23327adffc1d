#include "support/FakeVexServer.h"

#include <grpcpp/alarm.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

std::string Concat(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string out;
  if (!buffer.Dump(&slices).ok()) return out;
  for (const grpc::Slice& slice : slices) {
    out.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  }
  return out;
}

}  // namespace

// One call: sends the head (at once or after the scripted delay), reads the
// request to its end, writes the scripted messages, waits, finishes. The
// lock is never held while starting an operation, which may complete inline.
class FakeVexServer::Reactor : public grpc::ServerGenericBidiReactor {
 public:
  Reactor(FakeVexServer* owner, grpc::GenericCallbackServerContext* context)
      : owner_(owner), answer_(owner->Next(context->method())) {
    request_.path = context->method();
    for (const auto& [key, value] : context->client_metadata()) {
      request_.metadata.emplace(std::string(key.data(), key.size()),
                                std::string(value.data(), value.size()));
    }
    StartRead(&incoming_);
    if (answer_.head_delay.count() == 0) {
      StartSendInitialMetadata();
    } else {
      head_alarm_.Set(std::chrono::system_clock::now() + answer_.head_delay,
                      [this](bool) { StartSendInitialMetadata(); });
    }
  }

 private:
  enum class Action { kNone, kWrite, kWait, kFinish };

  void OnReadDone(bool ok) override {
    if (ok) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        request_.body += Concat(incoming_);
      }
      StartRead(&incoming_);
      return;
    }
    owner_->Record(request_);
    Act([this] { read_done_ = true; });
  }

  void OnSendInitialMetadataDone(bool) override {
    Act([this] { head_sent_ = true; });
  }

  void OnWriteDone(bool ok) override {
    Act([this, ok] {
      ++written_;
      if (!ok) cancelled_ = true;
    });
  }

  void OnCancel() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      cancelled_ = true;
    }
    head_alarm_.Cancel();
    finish_alarm_.Cancel();
  }

  void OnDone() override { delete this; }

  // Applies `change` and takes the next step outside the lock.
  void Act(const std::function<void()>& change) {
    Action action;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      change();
      action = Next();
    }
    switch (action) {
      case Action::kNone: break;
      case Action::kWrite: StartWrite(&outgoing_); break;
      case Action::kWait:
        finish_alarm_.Set(std::chrono::system_clock::now() + answer_.finish_delay,
                          [this](bool) { Act([this] { waited_ = true; }); });
        break;
      case Action::kFinish: Finish(cancelled_ ? grpc::Status::CANCELLED : answer_.status); break;
    }
  }

  Action Next() {
    if (!head_sent_ || !read_done_ || done_) return Action::kNone;
    if (!cancelled_ && written_ < answer_.messages.size()) {
      if (writing_ == written_ + 1) return Action::kNone;
      writing_ = written_ + 1;
      slice_ = grpc::Slice(answer_.messages[written_]);
      outgoing_ = grpc::ByteBuffer(&slice_, 1);
      return Action::kWrite;
    }
    if (!cancelled_ && answer_.finish_delay.count() > 0 && !waited_) {
      if (waiting_) return Action::kNone;
      waiting_ = true;
      return Action::kWait;
    }
    done_ = true;
    return Action::kFinish;
  }

  FakeVexServer* owner_;
  Answer answer_;
  Request request_;
  std::mutex mutex_;
  grpc::ByteBuffer incoming_;
  grpc::ByteBuffer outgoing_;
  grpc::Slice slice_;
  grpc::Alarm head_alarm_;
  grpc::Alarm finish_alarm_;
  size_t written_ = 0;
  size_t writing_ = 0;
  bool head_sent_ = false;
  bool read_done_ = false;
  bool cancelled_ = false;
  bool waiting_ = false;
  bool waited_ = false;
  bool done_ = false;
};

grpc::ServerGenericBidiReactor* FakeVexServer::Service::CreateReactor(
    grpc::GenericCallbackServerContext* context) {
  return new Reactor(owner_, context);
}

FakeVexServer::FakeVexServer() {
  grpc::ServerBuilder builder;
  builder.RegisterCallbackGenericService(&service_);
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
  server_ = builder.BuildAndStart();
}

FakeVexServer::~FakeVexServer() { Stop(); }

void FakeVexServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  server_->Shutdown(std::chrono::system_clock::now());
  server_->Wait();
}

void FakeVexServer::Script(const std::string& path, std::vector<Answer> answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_[path] = std::deque<Answer>(answers.begin(), answers.end());
}

FakeVexServer::Answer FakeVexServer::Next(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = scripts_.find(path);
  if (it == scripts_.end() || it->second.empty()) return Answer{{std::string()}};
  Answer answer = it->second.front();
  if (it->second.size() > 1) it->second.pop_front();
  return answer;
}

void FakeVexServer::Record(Request request) {
  std::lock_guard<std::mutex> lock(records_mutex_);
  requests_.push_back(std::move(request));
  changed_.notify_all();
}

std::vector<FakeVexServer::Request> FakeVexServer::requests() const {
  std::lock_guard<std::mutex> lock(records_mutex_);
  return requests_;
}

bool FakeVexServer::WaitForRequests(const std::string& path, size_t count) {
  std::unique_lock<std::mutex> lock(records_mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
    size_t seen = 0;
    for (const Request& request : requests_) seen += request.path == path;
    return seen >= count;
  });
}

namespace {

// The inodes of this process's sockets.
std::set<std::string> OwnSocketInodes() {
  std::set<std::string> inodes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind("socket:[", 0) == 0) {
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

}  // namespace

// The server's ends of established TCP connections: sockets of this
// process with local address 127.0.0.1 on the server's port in state 01,
// in /proc/net/tcp or, as gRPC listens on a dual-stack socket, as a mapped
// address in /proc/net/tcp6.
int FakeVexServer::connections() const {
  char port[8];
  std::snprintf(port, sizeof(port), ":%04X", port_);
  std::set<std::string> own = OwnSocketInodes();
  int count = 0;
  for (auto [file, address] : {std::pair{"/proc/net/tcp", "0100007F"},
                               std::pair{"/proc/net/tcp6", "0000000000000000FFFF00000100007F"}}) {
    std::ifstream table(file);
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local_address, remote_address, state, queues, timer, retransmits, uid,
          timeout, inode;
      fields >> slot >> local_address >> remote_address >> state >> queues >> timer >>
          retransmits >> uid >> timeout >> inode;
      count += local_address == std::string(address) + port && state == "01" && own.count(inode);
    }
  }
  return count;
}
