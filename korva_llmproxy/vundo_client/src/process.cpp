#include "process.h"

#include <cstdio>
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

void receive_loop(CommPort& port, const std::atomic<bool>& stopping, const CreateHandler& on_create,
                  const TerminateHandler& on_terminate) {
  std::vector<uint8_t> buffer(kReceiveSize);
  while (!stopping.load()) {
    std::fill(buffer.begin(), buffer.end(), 0);
    uint32_t received = 0;
    const HRESULT hr = port.GetMessage(buffer.data(), kReceiveSize, &received);
    if (hr != S_OK) {
      if (!stopping.load()) {
        std::fprintf(stderr, "[vundo_client] FilterGetMessage failed: %s\n",
                     PortError{hr}.debug_text().c_str());
      }
      return;
    }
    if (received >= kHeader) handle(port, buffer.data(), received, on_create, on_terminate);
  }
}

}  // namespace

ProcessPort::ProcessPort(std::unique_ptr<CommPort> port)
    : port_(std::move(port)), stopping_(std::make_shared<std::atomic<bool>>(false)) {}

std::variant<std::unique_ptr<ProcessPort>, PortError> ProcessPort::connect() {
  std::unique_ptr<CommPort> port;
  const HRESULT hr = CommPort::Connect(kPortName, &port);
  if (hr != S_OK) return PortError{hr};
  return std::unique_ptr<ProcessPort>(new ProcessPort(std::move(port)));
}

ProcessPort::~ProcessPort() { stop(); }

void ProcessPort::start(CreateHandler on_create, TerminateHandler on_terminate) {
  if (started_) return;
  started_ = true;
  receiver_ = std::thread([port = port_.get(), stopping = stopping_,
                           on_create = std::move(on_create),
                           on_terminate = std::move(on_terminate)] {
    SetCurrentThreadName("vundo-process");
    receive_loop(*port, *stopping, on_create, on_terminate);
  });
}

void ProcessPort::stop() {
  stopping_->store(true);
  port_->CancelIo();
  if (receiver_.joinable()) receiver_.join();
}

}  // namespace korva::vundo_client::process
