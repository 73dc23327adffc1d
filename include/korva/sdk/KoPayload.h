// The payload record of the host and of the module libraries built on the
// SDK. Instances are always KoObject<KoPayload>, made by Create.
//
// The creator fills a payload before it hands it on; afterwards it is only
// read, so the fields are not guarded.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "korva/sdk/IKoPayload.h"
#include "korva/sdk/KoObject.h"

namespace korva {

class KoPayload : public IKoPayload {
 public:
  // A new payload with empty texts, error code 0 and a count of 0; null when
  // memory is exhausted.
  static KoPayload* Create();

  // `msg_id` names the message (null counts as empty); `text` up to its NUL
  // becomes the data (null: no data). `uuid` replaces the request id only
  // when it is not null.
  void SetText(const char* msg_id, const char* text, const char* uuid = nullptr) {
    msg_id_ = msg_id != nullptr ? msg_id : "";
    data_ = text != nullptr ? text : "";
    SetUuid(uuid);
  }
  // As SetText, with `length` bytes from `data` (null: no data).
  void SetData(const char* msg_id, const void* data, uint32_t length,
               const char* uuid = nullptr) {
    msg_id_ = msg_id != nullptr ? msg_id : "";
    if (data != nullptr) {
      data_.assign(static_cast<const char*>(data), length);
    } else {
      data_.clear();
    }
    SetUuid(uuid);
  }
  // Replaces the request id when `uuid` is not null.
  void SetUuid(const char* uuid) {
    if (uuid != nullptr) uuid_ = uuid;
  }
  void SetErrorCode(int32_t code) { error_code_ = code; }

  const char* GetMsgId() override { return msg_id_.c_str(); }
  const char* GetData() override { return data_.empty() ? nullptr : data_.data(); }
  uint32_t GetDataLength() override { return static_cast<uint32_t>(data_.size()); }
  const char* GetUuid() override { return uuid_.empty() ? nullptr : uuid_.c_str(); }
  int32_t GetErrorCode() override { return error_code_; }

 protected:
  KoPayload() = default;
  ~KoPayload() = default;

 private:
  std::string msg_id_;
  std::string data_;
  std::string uuid_;
  int32_t error_code_ = 0;
};

inline KoPayload* KoPayload::Create() { return new (std::nothrow) KoObject<KoPayload>(); }

}  // namespace korva
