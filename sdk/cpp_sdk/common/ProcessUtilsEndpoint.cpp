// Finding the process behind a local TCP or UDP endpoint.
#include <arpa/inet.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/StringOperation.h"
#include "common/CommandLineForLog.h"
#include "common/ProcessUtils.h"
#include "log/LogUtils.h"
#include "platform/ProcessInformation.h"
#include "platform/SocketTable.h"

namespace {

// A dotted IPv4 address with octets 0-255 and a port 0-65535, neither with
// leading zeros.
const char* const kEndpointPattern =
    R"(^(\d|[1-9]\d|1\d{2}|2[0-4]\d|25[0-5])\.(\d|[1-9]\d|1\d{2}|2[0-4]\d|25[0-5])\.)"
    R"((\d|[1-9]\d|1\d{2}|2[0-4]\d|25[0-5])\.(\d|[1-9]\d|1\d{2}|2[0-4]\d|25[0-5]):)"
    R"(([0-9]|[1-9]\d|[1-9]\d{2}|[1-9]\d{3}|[1-5]\d{4}|6[0-4]\d{3}|65[0-4]\d{2}|655[0-2]\d|)"
    R"(6553[0-5])$)";

// The owner of each of `inodes`: the lowest id among the processes other
// than the caller that hold it (a socket passed on to children stays with
// the process that made it first in the list).
std::map<uint64_t, uint32_t> OwnersOf(const std::vector<uint64_t>& inodes) {
  std::map<uint64_t, uint32_t> owners;
  const uint32_t self = static_cast<uint32_t>(getpid());
  for (const auto& [inode, holders] : ProcessInformation::SocketHolders(inodes)) {
    for (uint32_t id : holders) {
      if (id == self) continue;
      owners.emplace(inode, id);
      break;
    }
  }
  return owners;
}

}  // namespace

bool ProcessUtils::GetProcessPidByIpPort(const std::string& endpoint, uint32_t& pid, int& error,
                                         const std::string& cmdline) {
  error = 0;
  if (!StringOperation::RegexSearch(endpoint, kEndpointPattern)) {
    KLOG_ERROR("[ProcessUtils] input ipPort(%s) has invalid character.", endpoint.c_str());
    error = -1;
    return false;
  }
  if (cmdline.empty()) {
    const size_t colon = endpoint.rfind(':');
    struct in_addr address;
    inet_pton(AF_INET, endpoint.substr(0, colon).c_str(), &address);
    const uint16_t port = static_cast<uint16_t>(std::stoul(endpoint.substr(colon + 1)));
    const std::vector<uint64_t> inodes = SocketTable::InodesBoundTo(address, port);
    const std::map<uint64_t, uint32_t> owners = OwnersOf(inodes);
    // Of several sockets on the endpoint, the last one in table order that
    // has an owner decides.
    for (auto inode = inodes.rbegin(); inode != inodes.rend(); ++inode) {
      auto owner = owners.find(*inode);
      if (owner == owners.end()) continue;
      pid = owner->second;
      return true;
    }
    KLOG_ERROR("[ProcessUtils] GetProcessPidByIpPort no process owns %s", endpoint.c_str());
    error = -1;
    return false;
  }

  std::string output;
  if (!RunCmdAndGetOutput(cmdline, output, false, true)) {
    KLOG_ERROR("[ProcessUtils] GetProcessPidByIpPort run cmd failed: cmdLine=%s",
               CommandLineForLog(cmdline).c_str());
    error = -1;
    return false;
  }
  const std::vector<std::string> pieces = StringOperation().Split(StringOperation::Trim(output), " ");
  if (pieces.empty()) {
    KLOG_ERROR("[ProcessUtils] Output is error: cmdLine=%s,output=%s",
               CommandLineForLog(cmdline).c_str(), output.c_str());
    error = -1;
    return false;
  }
  try {
    pid = static_cast<uint32_t>(std::stoi(pieces.back()));
  } catch (const std::exception& e) {
    KLOG_ERROR("[ProcessUtils] GetProcessPidByIpPort transform to int error: "
               "cmdline=%s,output=%s,exception=%s",
               CommandLineForLog(cmdline).c_str(), output.c_str(), e.what());
    error = -1;
    return false;
  }
  return true;
}

std::string ProcessUtils::GetProcessPathByIpPort(const std::string& endpoint, int& error) {
  uint32_t pid = 0;
  if (!GetProcessPidByIpPort(endpoint, pid, error, std::string())) {
    KLOG_ERROR("[ProcessUtils] GetProcessPathByIpPort failed, get processId error: "
               "ipPort=%s,error=%d",
               endpoint.c_str(), error);
    return std::string();
  }
  std::string ignored;
  return GetProcessFilePath(pid, ignored);
}

bool ProcessUtils::GetProcessPidByPort(const std::string& /*port*/, uint32_t& /*pid*/,
                                       int& error) {
  error = -1;
  return false;
}

std::string ProcessUtils::GetProcessPathByPort(const std::string& port, int& error) {
  uint32_t pid = 0;
  GetProcessPidByPort(port, pid, error);
  KLOG_ERROR("[ProcessUtils] GetProcessPathByPort failed, get processId error: port=%s,error=%d",
             port.c_str(), error);
  return std::string();
}
