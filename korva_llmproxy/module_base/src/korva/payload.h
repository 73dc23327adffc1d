// The module's own payload: every command the module posts travels to the
// host in one. It is made with a count of 1 (the poster's reference), the
// host adds its own while it keeps the message, and whichever side releases
// last frees it, on any thread.
//
// Name, data and request id never change after creation. A posted command's
// request id is its name (its answer comes back as an event of that name);
// a synchronous request gets a fresh random id of its own, so the host never
// hands one request the answer of another of the same name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korva/ref_count.h"
#include "korva/sdk/IKoPayload.h"

namespace korva {

class Payload final : public IKoPayload {
 public:
  // A new payload with count 1; `name` is cut at an interior NUL byte.
  static Payload* create(std::string_view name, std::string_view data);
  // The same with a fresh request id, for a synchronous request.
  static Payload* create_request(std::string_view name, std::string_view data);

  void AddRef() noexcept override { ref_count_.add_ref(); }
  void Release() noexcept override;
  const char* GetMsgId() noexcept override { return name_.c_str(); }
  // Never null, also for empty data (then it is not to be read).
  const char* GetData() noexcept override { return data_.data(); }
  uint32_t GetDataLength() noexcept override { return static_cast<uint32_t>(data_.size()); }
  const char* GetUuid() noexcept override { return uuid_.c_str(); }
  int32_t GetErrorCode() noexcept override { return 0; }

  RefCount& ref_count_for_testing() { return ref_count_; }

 private:
  Payload(std::string_view name, std::string_view data, std::string uuid);
  ~Payload() = default;

  RefCount ref_count_{1};
  const std::string name_;
  const std::string data_;
  const std::string uuid_;
};

}  // namespace korva
