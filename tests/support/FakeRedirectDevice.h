// The DNS redirect device stand-in for tests: records each control call
// and answers with a chosen Windows error code.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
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
        [this](uint32_t code, const std::vector<uint8_t>& input, std::vector<uint8_t>*) {
          std::lock_guard<std::mutex> lock(mutex_);
          calls_.push_back({code, input});
          return answer_;
        });
  }
  bool ok() const { return endpoint_ != nullptr; }
  uint32_t admitted() const { return endpoint_->admitted(); }
  void Answer(uint32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = code;
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<Call> calls_;
  uint32_t answer_ = 0;
  std::unique_ptr<DeviceEndpoint> endpoint_;
};
