#include "process.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/StringOperation.h"
#include "platform/ThreadName.h"

namespace korva::vundo_client::process {
namespace {

constexpr char16_t kPortName[] = u"\\{4c200106-39c1-4b78-8a68-6258dfa10ce7}";

constexpr uint32_t kProcessCreate = 1;
constexpr uint32_t kProcessTerminate = 2;
constexpr uint32_t kProcessRules = 3;
constexpr size_t kRecordsPerMessage = 256;

constexpr size_t kReceiveSize = 8192;
constexpr size_t kHeader = sizeof(CommPort::MessageHeader);
constexpr size_t kCreateBody = 4112;
constexpr size_t kTerminateBody = 8;
constexpr size_t kNameOffset = 12;
constexpr size_t kCommandLineOffset = 2060;
constexpr size_t kTextUnits = 1024;

uint32_t read_u32(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

// A UTF-16LE field up to its first NUL, all of it when there is none.
std::string read_text(const uint8_t* field) {
  std::u16string units(kTextUnits, u'\0');
  std::memcpy(units.data(), field, kTextUnits * sizeof(char16_t));
  return StringOperation::WStringToUtf8(units);
}

void reply(CommPort& port, uint64_t message_id, const ProcessRecord& record) {
  struct {
    CommPort::ReplyHeader header;
    ProcessRecord record;
  } answer{};
  static_assert(sizeof(answer) == 96);
  answer.header.message_id = message_id;
  answer.record = record;
  port.ReplyMessage(&answer, sizeof(answer));  // a late reply is refused; nothing to do
}

void handle(CommPort& port, const uint8_t* buffer, size_t received,
            const CreateHandler& on_create, const TerminateHandler& on_terminate) {
  CommPort::MessageHeader header;
  std::memcpy(&header, buffer, kHeader);
  const uint8_t* body = buffer + kHeader;
  const size_t length = received - kHeader;
  if (length < 4) return;
  switch (read_u32(body)) {
    case kProcessCreate: {
      if (length < kCreateBody) {
        std::fprintf(stderr, "[vundo_client] ProcessCreate message too small: %zu bytes\n", length);
        return;
      }
      ProcessCreateInfo info;
      info.process_id = read_u32(body + 4);
      info.parent_process_id = read_u32(body + 8);
      info.image_name = read_text(body + kNameOffset);
      info.command_line = read_text(body + kCommandLineOffset);
      const ProcessCreateReply decision = on_create(info);
      ProcessRecord record;
      record.process_id = info.process_id;
      record.parent_process_id = info.parent_process_id;
      record.flags = decision.flags;
      record.tag_length = decision.tag_length;
      record.tag = decision.tag;
      reply(port, header.message_id, record);
      return;
    }
    case kProcessTerminate:
      if (length < kTerminateBody) {
        std::fprintf(stderr, "[vundo_client] ProcessTerminate message too small: %zu bytes\n",
                     length);
        return;
      }
      on_terminate(read_u32(body + 4));
      return;
    default:
      return;
  }
}

void send_chunk(CommPort& port, const ProcessRecord* records, size_t count,
                std::optional<PortError>* error) {
  // The driver takes the whole message, its unused entries zero.
  constexpr size_t kRecordsOffset = 8;
  std::vector<uint8_t> message(kRecordsOffset + kRecordsPerMessage * sizeof(ProcessRecord), 0);
  const uint32_t type = kProcessRules;
  const uint16_t short_count = static_cast<uint16_t>(count);
  std::memcpy(message.data(), &type, sizeof(type));
  std::memcpy(message.data() + 4, &short_count, sizeof(short_count));
  std::memcpy(message.data() + kRecordsOffset, records, count * sizeof(ProcessRecord));
  uint32_t returned = 0;
  const HRESULT hr = port.SendMessage(message.data(), static_cast<uint32_t>(message.size()),
                                      nullptr, 0, &returned);
  if (hr != S_OK && !*error) *error = PortError{hr};
}

}  // namespace

ProcessPort::ProcessPort(std::shared_ptr<CommPort> port, bool reconnect)
    : reconnect_(reconnect), port_(std::move(port)) {}

std::variant<std::unique_ptr<ProcessPort>, PortError> ProcessPort::connect() {
  std::unique_ptr<CommPort> port;
  const HRESULT hr = CommPort::Connect(kPortName, &port);
  if (hr != S_OK) return PortError{hr};
  return std::unique_ptr<ProcessPort>(new ProcessPort(std::move(port), false));
}

std::unique_ptr<ProcessPort> ProcessPort::reconnecting() {
  return std::unique_ptr<ProcessPort>(new ProcessPort(nullptr, true));
}

ProcessPort::~ProcessPort() { stop(); }

void ProcessPort::start(CreateHandler on_create, TerminateHandler on_terminate,
                        LinkHandlers link) {
  if (started_) return;
  started_ = true;
  // The first attempt is made here, so that a driver already there holds
  // the caller's state when this returns.
  if (reconnect_ && !current()) try_connect(link);
  receiver_ = std::thread([this, on_create = std::move(on_create),
                           on_terminate = std::move(on_terminate), link = std::move(link)] {
    SetCurrentThreadName("vundo-process");
    run(on_create, on_terminate, link);
  });
}

std::shared_ptr<CommPort> ProcessPort::current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_;
}

bool ProcessPort::try_connect(const LinkHandlers& link) {
  std::unique_ptr<CommPort> fresh;
  const HRESULT hr = CommPort::Connect(kPortName, &fresh);
  if (hr != S_OK) {
    if (link.refused) link.refused(PortError{hr});
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    port_ = std::move(fresh);
  }
  if (link.connected) link.connected();
  return true;
}

std::shared_ptr<CommPort> ProcessPort::connection(const LinkHandlers& link) {
  std::chrono::milliseconds wait = kFirstRetry;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopping_) return nullptr;
      if (port_) return port_;
      if (!reconnect_) return nullptr;
      if (wake_.wait_for(lock, wait, [this] { return stopping_; })) return nullptr;
    }
    wait = std::min(wait * 2, kLongestRetry);
    try_connect(link);
  }
}

void ProcessPort::run(const CreateHandler& on_create, const TerminateHandler& on_terminate,
                      const LinkHandlers& link) {
  std::vector<uint8_t> buffer(kReceiveSize);
  for (;;) {
    std::shared_ptr<CommPort> port = connection(link);
    if (!port) return;
    std::fill(buffer.begin(), buffer.end(), 0);
    uint32_t received = 0;
    const HRESULT hr = port->GetMessage(buffer.data(), kReceiveSize, &received);
    if (hr == S_OK) {
      if (received >= kHeader) handle(*port, buffer.data(), received, on_create, on_terminate);
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      port_.reset();
    }
    if (link.lost) link.lost(PortError{hr});
    if (!reconnect_) return;
  }
}

std::optional<PortError> ProcessPort::send_records(const std::vector<ProcessRecord>& records) {
  std::shared_ptr<CommPort> port = current();
  if (!port) return PortError{HResultFromWin32(233)};  // ERROR_PIPE_NOT_CONNECTED
  std::optional<PortError> error;
  for (size_t first = 0; first < records.size(); first += kRecordsPerMessage) {
    send_chunk(*port, records.data() + first,
               std::min(kRecordsPerMessage, records.size() - first), &error);
  }
  return error;
}

void ProcessPort::stop() {
  std::shared_ptr<CommPort> port;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    port = port_;
  }
  wake_.notify_all();
  if (port) port->CancelIo();
  if (receiver_.joinable()) receiver_.join();
}

}  // namespace korva::vundo_client::process
