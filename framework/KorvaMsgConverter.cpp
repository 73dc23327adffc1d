#include "framework/KorvaMsgConverter.h"

#include <cstdint>
#include <string>

#include "korva/sdk/KoObjectPtr.h"
#include "korva/sdk/KoPayload.h"
#include "log/LogUtils.h"

namespace korva {

namespace {

// Types 1-3 keep their number; any other becomes 0 (none).
int32_t KnownType(int32_t type) {
  return type >= KO_MSG_POLICY && type <= KO_MSG_EVENT ? type : KO_MSG_NONE;
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

bool KorvaMsgConverter::InProc2OutOfProc(const KoMsg& msg, KorvaIPCModule::IPCMsg& out) {
  IKoPayload* payload = msg.payload.Get();
  const char* msg_id = OrEmpty(payload->GetMsgId());
  const char* uuid = OrEmpty(payload->GetUuid());
  KLOG_DEBUG("Converting koMsg source(%s), target(%s), type(%d), msg(%s),uuid(%s)",
             msg.source.c_str(), msg.target.c_str(), msg.type, msg_id, uuid);
  out.set_type(static_cast<KorvaIPCModule::IPCMsg::MsgType>(KnownType(msg.type)));
  out.set_msg_id(msg_id);
  out.set_source(msg.source);
  out.set_target(msg.target);
  out.set_uid(uuid);
  out.set_error_code(payload->GetErrorCode());
  const char* data = payload->GetData();
  out.add_content(data != nullptr ? std::string(data, payload->GetDataLength()) : std::string());
  return true;
}

bool KorvaMsgConverter::OutOfProc2InProc(const KorvaIPCModule::IPCMsg& msg, KoMsg& out) {
  KLOG_DEBUG("Converting ipc msg source(%s), target(%s), type(%d), msg(%s),uuid(%s)",
             msg.source().c_str(), msg.target().c_str(), static_cast<int>(msg.type()),
             msg.msg_id().c_str(), msg.uid().c_str());
  KoObjectPtr<KoPayload> payload(KoPayload::Create());
  if (!payload) return false;
  // Process-level messages may come without any content element.
  const std::string& data = msg.content_size() > 0 ? msg.content(0) : std::string();
  payload->SetData(msg.msg_id().c_str(), data.data(), static_cast<uint32_t>(data.size()),
                   msg.uid().empty() ? nullptr : msg.uid().c_str());
  payload->SetErrorCode(msg.error_code());
  out = KoMsg(KnownType(msg.type()), payload.Get(), msg.source().c_str(), msg.target().c_str());
  return true;
}

}  // namespace korva
