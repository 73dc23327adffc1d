// One port of a driver, served by the test in its own process: it records
// every message a client sends, answers each with the test's script, and
// sends the test's messages to the client. Needs root (the port admits
// root clients only) and the test's own run folder.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CommPortServer.h"
#include "platform/CommPortWire.h"

class FakeDriverPort {
 public:
  // The answer to one message: the driver's status and output bytes (cut to
  // what the client takes).
  struct Answer {
    NTSTATUS status = STATUS_SUCCESS;
    std::vector<uint8_t> output;
  };
  using Script = std::function<Answer(const std::vector<uint8_t>& message)>;

  // The driver's record of a redirected client, as a redirect query is
  // answered: pid 7, first bound for 203.0.113.10:443.
  static Answer RedirectRecord() {
    return Answer{STATUS_SUCCESS, {7, 0, 0, 0, 203, 0, 113, 10, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0x01, 0xBB, 0, 0}};
  }

  explicit FakeDriverPort(std::u16string_view name) {
    mkdir(comm_port_wire::PortsFolder().c_str(), 0700);
    CommPortServer::Routines routines;
    routines.message = [this](const uint8_t* input, uint32_t length, uint8_t* output,
                              uint32_t capacity, uint32_t* returned) {
      std::vector<uint8_t> message(input, input + length);
      Script script;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(message);
        script = script_;
      }
      const Answer answer = script ? script(message) : Answer{};
      *returned = static_cast<uint32_t>(std::min<size_t>(answer.output.size(), capacity));
      std::copy_n(answer.output.begin(), *returned, output);
      return answer.status;
    };
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    server_ = CommPortServer::Create(name, std::move(routines), &status);
  }

  bool serving() const { return server_ != nullptr; }

  void AnswerWith(Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
  }
  std::vector<std::vector<uint8_t>> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

  // Sends `message` to the client. Without `reply` it returns once sent;
  // with it, it waits up to `timeout_ms` for the reply and fills `*reply`
  // with it (empty on STATUS_TIMEOUT).
  NTSTATUS Send(const std::vector<uint8_t>& message, std::vector<uint8_t>* reply = nullptr,
                int64_t timeout_ms = 30000) {
    if (reply == nullptr) {
      return server_->SendMessage(message.data(), static_cast<uint32_t>(message.size()), nullptr,
                                  nullptr, nullptr);
    }
    reply->assign(4096, 0);
    uint32_t length = static_cast<uint32_t>(reply->size());
    const int64_t timeout = -timeout_ms * 10000;
    const NTSTATUS status = server_->SendMessage(
        message.data(), static_cast<uint32_t>(message.size()), reply->data(), &length, &timeout);
    reply->resize(std::min<size_t>(length, reply->size()));
    return status;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<uint8_t>> messages_;
  Script script_;
  std::unique_ptr<CommPortServer> server_;
};
