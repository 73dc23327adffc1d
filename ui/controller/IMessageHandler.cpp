#include "korva/ui/utils/IMessageHandler.h"

#include "korva/sdk/KoPayload.h"
#include "log/LogUtils.h"

IMessageHandler::~IMessageHandler() = default;

void IMessageHandler::SetModuleCallback(
    const std::string& name, const korva::KoObjectPtr<korva::IKoModuleCallback>& callback) {
  moduleName = name;
  moduleCallback = callback;
}

bool IMessageHandler::PostCommand(const std::string& name, const std::string& data) {
  return PostUICommand(moduleCallback.Get(), moduleName, name, data);
}

bool IMessageHandler::PostEvent(const std::string& name, const std::string& data,
                                const std::string& target) {
  korva::KoObjectPtr<korva::KoPayload> payload = MakeUIPayload(name, data);
  if (!payload) {
    KLOG_ERROR("[IMessageHandler] unable to post event, create payload failed");
    return false;
  }
  if (!moduleCallback) {
    KLOG_ERROR("[IMessageHandler] unable to post event, callback is nullptr");
    return false;
  }
  moduleCallback->PostEvent(target.c_str(), payload.Get());
  return true;
}

bool PostUICommand(korva::IKoModuleCallback* callback, const std::string& source,
                   const std::string& name, const std::string& data) {
  korva::KoObjectPtr<korva::KoPayload> payload = MakeUIPayload(name, data);
  if (!payload) {
    KLOG_ERROR("[IMessageHandler] unable to post command, create payload failed");
    return false;
  }
  if (callback == nullptr) {
    KLOG_ERROR("[IMessageHandler] unable to post command, callback is nullptr");
    return false;
  }
  callback->PostCommand(source.c_str(), payload.Get());
  return true;
}

korva::KoObjectPtr<korva::KoPayload> MakeUIPayload(const std::string& name,
                                                   const std::string& data) {
  korva::KoObjectPtr<korva::KoPayload> payload(korva::KoPayload::Create());
  if (payload) payload->SetData(name.c_str(), data.data(), static_cast<uint32_t>(data.size()));
  return payload;
}
