#include "ipc/IpcPort.h"

#include <json/json.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "file/PersistenceService.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "log/LogUtils.h"
#include "platform/JsonText.h"

namespace korva {

namespace {

constexpr const char* kPortMember = "ipcListenPort";
constexpr int32_t kLowestPort = 1;
constexpr int32_t kHighestPort = 65535;

// The port a parsed file gives; throws the JSON library's error for a value
// that is no 32-bit number, and a range_error for any other refusal.
int32_t PortOf(const Json::Value& root) {
  const Json::Value& value = root[kPortMember];
  if (value.isNull()) throw std::range_error("ipcListenPort is missing");
  if (value.isBool()) throw std::range_error("ipcListenPort is not a number");
  const int32_t port = value.asInt();
  if (port < kLowestPort || port > kHighestPort) {
    throw std::range_error("ipcListenPort " + std::to_string(port) + " is outside 1-65535");
  }
  return port;
}

}  // namespace

void IpcPort::LoadPort() {
  FilePersistence store(mFolder, IpcPortConfPath);
  store.Init();
  KLOG_INFO("Read current ipc from disk..");
  std::string content;
  if (store.Load("", content) != 2) return;

  Json::Value root;
  if (!JsonText::Parse(content, root)) return;
  try {
    mPort = PortOf(root);
    KLOG_INFO("Load upgrade current port from disk port:%d", mPort);
  } catch (const std::exception& e) {
    KLOG_ERROR("IpcPort::LoadPort: parse from persist port failed: %s", e.what());
  }
}

void IpcPort::SavePort(bool worldReadable) {
  FilePersistence store(mFolder, IpcPortConfPath);
  store.Init();
  Json::Value root(Json::objectValue);
  root[kPortMember] = mPort;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  store.Save(Json::writeString(writer, root), worldReadable ? Perm644 : "");
}

}  // namespace korva
