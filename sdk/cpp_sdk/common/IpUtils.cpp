#include "common/IpUtils.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string_view>

#include "base/StringOperation.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "log/LogUtils.h"
#include "platform/LastError.h"
#include "platform/RuntimeFolders.h"

namespace {

constexpr char kLoopbackIp[] = "127.0.0.1";
constexpr std::string_view kHttpsScheme = "https://";
constexpr int kEstablished = 1;

// An IPv4-mapped IPv6 address column (::ffff:a.b.c.d) as the kernel writes
// it: four 32-bit words, each in little-endian byte order.
constexpr std::string_view kMappedPrefix = "0000000000000000FFFF0000";

// The columns of one TCP table row that the searches read.
struct TcpRow {
  std::string local;
  std::string remote;
  std::string state;
};

// Reads the columns after the slot number the way a bounded scan would: the
// local and remote columns may hold 39 characters and the state 4; a longer
// field ends the scan there. Returns the number of fields read.
int ScanTcpRow(const std::string& line, TcpRow& row) {
  static constexpr size_t kRoom[] = {39, 39, 4};
  std::string* fields[] = {&row.local, &row.remote, &row.state};
  std::istringstream in(line);
  std::string token;
  if (!(in >> token)) return 0;
  int read = 0;
  for (int i = 0; i < 3; ++i) {
    if (!(in >> token) || token.size() > kRoom[i]) break;
    *fields[i] = token;
    ++read;
  }
  return read;
}

bool ReadLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

// Searches one kernel table for an established row with the given remote
// end. In the IPv6 table only IPv4-mapped rows can match. False when the
// table cannot be opened.
bool SearchLiveTable(const std::string& path, bool ipv6, const std::string& remote,
                     std::string& local) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  ReadLine(in, line);  // header
  while (ReadLine(in, line)) {
    TcpRow row;
    if (ScanTcpRow(line, row) < 3) continue;
    if (ipv6 && (row.local.compare(0, kMappedPrefix.size(), kMappedPrefix) != 0 ||
                 row.remote.compare(0, kMappedPrefix.size(), kMappedPrefix) != 0)) {
      continue;
    }
    if (IpUtils::HexAddressToIpv4(row.remote) == remote &&
        IpUtils::GetConnectionState(row.state) == kEstablished) {
      local = IpUtils::StripPort(IpUtils::HexAddressToIpv4(row.local));
      return true;
    }
  }
  return true;
}

// The IPv4 pattern is compiled once and then shared read-only.
const std::regex& Ipv4Pattern() {
  static const std::regex pattern(
      R"(^(\d|[1-9]\d|1\d{2}|2[0-4]\d|25[0-5])\.(\d|[1-9]\d|1\d{2}|2[0-4]\d|25[0-5])\.)"
      R"((\d|[1-9]\d|1\d{2}|2[0-4]\d|25[0-5])\.(\d|[1-9]\d|1\d{2}|2[0-4]\d|25[0-5])$)",
      std::regex::ECMAScript);
  return pattern;
}

// 128-bit arithmetic for the IPv6 range split; addresses are read as
// big-endian numbers.
using Uint128 = unsigned __int128;

Uint128 ToNumber(const in6_addr& address) {
  Uint128 number = 0;
  for (uint8_t byte : address.s6_addr) number = (number << 8) | byte;
  return number;
}

in6_addr ToAddress(Uint128 number) {
  in6_addr address{};
  for (int i = 15; i >= 0; --i) {
    address.s6_addr[i] = static_cast<uint8_t>(number & 0xFF);
    number >>= 8;
  }
  return address;
}

int CountTrailingZeros(Uint128 number) {
  if (number == 0) return 128;
  const uint64_t low = static_cast<uint64_t>(number);
  if (low != 0) return __builtin_ctzll(low);
  return 64 + __builtin_ctzll(static_cast<uint64_t>(number >> 64));
}

int FloorLog2(Uint128 number) {  // number > 0
  const uint64_t high = static_cast<uint64_t>(number >> 64);
  if (high != 0) return 127 - __builtin_clzll(high);
  return 63 - __builtin_clzll(static_cast<uint64_t>(number));
}

}  // namespace

std::string IpUtils::GetLoopbackIp() { return kLoopbackIp; }

std::string IpUtils::GetIpFromDomainName(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* results = nullptr;
  const int code = getaddrinfo(host.c_str(), nullptr, &hints, &results);
  if (code != 0 || results == nullptr) {
    KLOG_ERROR("IpUtils::GetIpFromDomainName get address info exception, error code : %d", code);
    if (results != nullptr) freeaddrinfo(results);
    return {};
  }
  char text[1024] = {};
  const auto* address = reinterpret_cast<const sockaddr_in*>(results->ai_addr);
  const bool formatted = inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr;
  freeaddrinfo(results);
  return formatted ? std::string(text) : std::string();
}

std::string IpUtils::GetIpv4AddressFromRemote(const std::string& remote) {
  const std::string proc_root = RuntimeFolders::SystemRoot() + "/proc";
  std::string local;
  if (!SearchLiveTable(proc_root + "/net/tcp", false, remote, local)) {
    const unsigned long code = SetLastErrorFromErrno(errno);
    KLOG_ERROR("IpUtils::GetLocalAddressFromRemoteAddress GetTcpTable failed, error code: %lu",
               code);
    return {};
  }
  // The IPv6 table is missing when the kernel runs without IPv6; it then
  // holds no connection to look at.
  if (local.empty()) SearchLiveTable(proc_root + "/net/tcp6", true, remote, local);
  return local;
}

std::string IpUtils::GetIpv4AddressFromRemoteInTcpTable(const std::string& remote,
                                                        const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    KLOG_ERROR("IpUtils::GetIpv4AddressFromRemoteInTcpTable read file:%s failed!", path.c_str());
    return {};
  }
  std::string line;
  ReadLine(in, line);  // header
  while (ReadLine(in, line)) {
    TcpRow row;
    if (ScanTcpRow(line, row) < 3) {
      KLOG_ERROR("IpUtils::GetIpv4AddressFromRemoteInTcpTable scan %s failed", path.c_str());
      return {};
    }
    if (HexAddressToIpv4(row.remote) == remote && GetConnectionState(row.state) == kEstablished) {
      return StripPort(HexAddressToIpv4(row.local));
    }
  }
  KLOG_WARN(
      "IpUtils::GetIpv4AddressFromRemoteInTcpTable unable to find ip address to connect to "
      "cloud in file:%s",
      path.c_str());
  return {};
}

int IpUtils::GetConnectionState(const std::string& text) {
  if (text.size() > 1) return HexToInt(text);
  KLOG_ERROR("IpUtils::GetConnectionState string length is wrong!");
  return -1;
}

std::string IpUtils::HexAddressToIpv4(const std::string& text) {
  if (text.size() < 12) return {};
  size_t base = 0;
  size_t port_offset = 9;
  if (text.size() >= 14) {
    base = 24;
    port_offset = 33;
    if (text.size() < port_offset) return {};
  }
  int32_t bytes[4];
  for (size_t i = 0; i < 4; ++i) bytes[i] = HexToInt(text.substr(base + 2 * i, 2));
  const int32_t port = HexToInt(text.substr(port_offset, 4));
  return std::to_string(bytes[3]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[1]) + "." + std::to_string(bytes[0]) + ":" + std::to_string(port);
}

std::string IpUtils::StripPort(const std::string& text) { return text.substr(0, text.find(':')); }

int32_t IpUtils::HexToInt(const std::string& text) {
  std::istringstream in(text);
  int32_t value = 0;
  in >> std::hex >> value;
  return value;
}

std::string IpUtils::GetHttpsDomainNameByUrl(const std::string& url) {
  if (url.size() < kHttpsScheme.size()) {
    KLOG_ERROR("[IpUtils] GetHttpsDomainNameByUrl unexpected size %d, url is %s",
               static_cast<int>(url.size()), url.c_str());
    return {};
  }
  StringOperation strings;
  const std::vector<std::string> pieces = strings.Split(url.substr(kHttpsScheme.size()), "/");
  if (pieces.empty()) {
    KLOG_ERROR("[IpUtils] GetHttpsDomainNameByUrl fail, url is %s", url.c_str());
    return {};
  }
  return pieces.front();
}

bool IpUtils::IsValidIpv4(const std::string& text) {
  return std::regex_match(text, Ipv4Pattern());
}

bool IpUtils::IsLinkLocalIpv4(const std::string& text) {
  return text.compare(0, LinkLocalPrefix.size(), LinkLocalPrefix) == 0;
}

bool IpUtils::StringToHostOrderIpv4(const std::string& text, uint32_t& number) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  number = ntohl(address.s_addr);
  return true;
}

bool IpUtils::HostOrderIpv4ToString(uint32_t number, std::string& text) {
  in_addr address{};
  address.s_addr = htonl(number);
  char buffer[22] = {};
  if (inet_ntop(AF_INET, &address, buffer, sizeof(buffer)) == nullptr) return false;
  text = buffer;
  return true;
}

std::string IpUtils::Ipv4NumberToString(uint32_t value, bool most_significant_first) {
  uint32_t parts[4] = {value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF};
  if (!most_significant_first) std::reverse(std::begin(parts), std::end(parts));
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
         std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

std::vector<std::string> IpUtils::IPv4RangeToCidr(const std::string& first,
                                                  const std::string& last) {
  uint32_t a = 0;
  uint32_t b = 0;
  if (!StringToHostOrderIpv4(first, a) || !StringToHostOrderIpv4(last, b) || b < a) {
    KLOG_ERROR("[IpUtils] Ip [%s, %s] is invalid, cannot convert to CIDR.", first.c_str(),
               last.c_str());
    return {};
  }
  std::vector<std::string> blocks;
  for (;;) {
    // The largest block that starts at `a` (its host bits all zero) and ends
    // at or before `b`.
    int host_bits = 31;
    for (int n = 1; n <= 31; ++n) {
      const uint32_t mask = (uint32_t{1} << n) - 1;
      if ((a | mask) > b || (a & mask) != 0) {
        host_bits = n - 1;
        break;
      }
    }
    if (host_bits == 31 && a == 0 && b == UINT32_MAX) host_bits = 32;
    const uint32_t mask = host_bits == 32 ? UINT32_MAX : (uint32_t{1} << host_bits) - 1;
    std::string address;
    if (HostOrderIpv4ToString(a, address)) {
      blocks.push_back(address + "/" + std::to_string(32 - host_bits));
    }
    const uint32_t end = a | mask;
    if (end >= b) break;
    a = end + 1;
  }
  return blocks;
}

std::vector<std::string> IpUtils::IPv6RangeToCidr(const std::string& first,
                                                  const std::string& last) {
  in6_addr first_address{};
  in6_addr last_address{};
  if (inet_pton(AF_INET6, first.c_str(), &first_address) != 1 ||
      inet_pton(AF_INET6, last.c_str(), &last_address) != 1) {
    return {};
  }
  Uint128 a = ToNumber(first_address);
  const Uint128 b = ToNumber(last_address);
  if (a > b) return {};
  const Uint128 all_ones = ~Uint128{0};
  std::vector<std::string> blocks;
  for (;;) {
    // The same rule as for IPv4: the largest aligned block from `a` that
    // does not pass `b`.
    const Uint128 span = b - a;
    const int fits = span == all_ones ? 128 : FloorLog2(span + 1);
    const int host_bits = std::min(CountTrailingZeros(a), fits);
    const in6_addr network = ToAddress(a);
    char text[65] = {};
    if (inet_ntop(AF_INET6, &network, text, sizeof(text)) != nullptr) {
      blocks.push_back(std::string(text) + "/" + std::to_string(128 - host_bits));
    }
    const Uint128 end = host_bits == 128 ? all_ones : a | ((Uint128{1} << host_bits) - 1);
    if (end >= b) break;
    a = end + 1;
  }
  return blocks;
}
