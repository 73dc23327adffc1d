// The DNS redirect device stand-in for tests: records each control call
// and answers with a chosen Windows error code and, once one is set, the
// mark of redirected queries (4 bytes, as the real device answers).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/DeviceEndpoint.h"
#include "wfp_sdk.h"

class FakeRedirectDevice {
 public:
  struct Call {
    uint32_t code;
    std::vector<uint8_t> input;
  };

  FakeRedirectDevice() {
    endpoint_ = DeviceEndpoint::Create(
        korva::dns::kDnsRedirectDevicePath,
        [this](uint32_t code, const std::vector<uint8_t>& input, std::vector<uint8_t>* output) {
          std::lock_guard<std::mutex> lock(mutex_);
          calls_.push_back({code, input});
          if (mark_) {
            output->resize(sizeof(*mark_));
            std::memcpy(output->data(), &*mark_, sizeof(*mark_));
          }
          return answer_;
        });
  }
  bool ok() const { return endpoint_ != nullptr; }
  uint32_t admitted() const { return endpoint_->admitted(); }
  void Answer(uint32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = code;
  }
  void AnswerMark(uint32_t mark) {
    std::lock_guard<std::mutex> lock(mutex_);
    mark_ = mark;
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
  uint32_t answer_ = 0;
  // Answered when set, 0 included (which clears the client's mark).
  std::optional<uint32_t> mark_;
  std::unique_ptr<DeviceEndpoint> endpoint_;
};
