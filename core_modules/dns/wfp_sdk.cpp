#include "wfp_sdk.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "log/LogUtils.h"
#include "platform/DeviceIo.h"
#include "platform/LastError.h"

namespace korva::dns {
namespace {

constexpr uint16_t kDnsPort = 53;

// The connection; null stands for INVALID_HANDLE_VALUE.
std::unique_ptr<DeviceIo>& Connection() {
  static std::unique_ptr<DeviceIo>* connection = new std::unique_ptr<DeviceIo>();
  return *connection;
}

// The device's mark of redirected queries; 0 until a device named one.
std::atomic<uint32_t>& RedirectMarkSlot() {
  static std::atomic<uint32_t> mark{0};
  return mark;
}

}  // namespace

bool WfpDriverConnect() {
  if (WfpDriverIsConnected()) {
    KLOG_DEBUG("WfpDriverConnect: already connected");
    return true;
  }
  Connection() = DeviceIo::Open(kDnsRedirectDevicePath);
  if (!Connection()) {
    KLOG_ERROR("WfpDriverConnect: CreateFile failed, err=%lu",
               static_cast<unsigned long>(GetLastError()));
    return false;
  }
  KLOG_INFO("WfpDriverConnect: driver connected successfully");
  return true;
}

void WfpDriverDisconnect() {
  if (!WfpDriverIsConnected()) return;
  Connection().reset();
  KLOG_INFO("WfpDriverDisconnect: driver disconnected");
}

bool WfpDriverIsConnected() { return Connection() != nullptr; }

uint32_t RedirectedQueryMark() { return RedirectMarkSlot().load(); }

bool WfpDriverLost() { return WfpDriverIsConnected() && Connection()->Closed(); }

bool WfpDriverServed() { return DeviceIo::Open(kDnsRedirectDevicePath) != nullptr; }

bool SendDnsRedirectArray(const DnsRedirectArray* redirectArray) {
  if (redirectArray == nullptr) {
    KLOG_ERROR("SendDnsRedirectArray: redirectArray is null");
    return false;
  }
  if (!WfpDriverIsConnected()) {
    KLOG_ERROR("SendDnsRedirectArray: driver not connected");
    return false;
  }
  uint32_t returned = 0;
  uint32_t mark = 0;
  if (!Connection()->Control(kDnsRedirectControlCode, redirectArray, sizeof(*redirectArray),
                             &mark, sizeof(mark), &returned)) {
    KLOG_ERROR("SendDnsRedirectArray: DeviceIoControl failed, err=%lu",
               static_cast<unsigned long>(GetLastError()));
    return false;
  }
  if (returned == sizeof(mark)) RedirectMarkSlot().store(mark);
  KLOG_INFO("SendDnsRedirectArray: success, v4Count=%lu, v6Count=%lu",
            static_cast<unsigned long>(redirectArray->v4Count),
            static_cast<unsigned long>(redirectArray->v6Count));
  return true;
}

bool SendDnsRedirectControl(bool enable, int ipVersion, const char* listenIp, uint16_t port) {
  DnsRedirectArray table;
  std::memset(&table, 0, sizeof(table));
  if (!enable) {
    bool sent = SendDnsRedirectArray(&table);
    WfpDriverDisconnect();
    return sent;
  }
  if (!WfpDriverConnect()) {
    KLOG_ERROR("SendDnsRedirectControl: WfpDriverConnect failed");
    return false;
  }
  if (listenIp == nullptr) {
    KLOG_ERROR("SendDnsRedirectControl: enable with null listenIp");
    return false;
  }
  // Both versions convert with inet_pton: a text that is no address of the
  // version sends nothing (inet_addr would have made it 255.255.255.255).
  bool converted;
  if (ipVersion == 4) {
    table.v4Count = 1;
    table.v4Entries[0].origPort = htons(kDnsPort);
    in_addr address{};
    converted = inet_pton(AF_INET, listenIp, &address) == 1;
    std::memcpy(&table.v4Entries[0].redirectAddr, &address, sizeof(address));
    table.v4Entries[0].redirectPort = htons(port);
  } else {
    table.v6Count = 1;
    table.v6Entries[0].origPort = htons(kDnsPort);
    converted = inet_pton(AF_INET6, listenIp, table.v6Entries[0].redirectAddr) == 1;
    table.v6Entries[0].redirectPort = htons(port);
  }
  if (!converted) {
    KLOG_ERROR("SendDnsRedirectControl: listenIp '%s' is not an IPv%d address, nothing sent",
               listenIp, ipVersion == 4 ? 4 : 6);
    return false;
  }
  return SendDnsRedirectArray(&table);
}

}  // namespace korva::dns
