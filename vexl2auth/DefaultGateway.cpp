#include "vexl2auth/DefaultGateway.h"

#include <fstream>
#include <sstream>

#include "platform/RuntimeFolders.h"

namespace DefaultGateway {
namespace {

constexpr unsigned long kRouteGateway = 0x2;  // RTF_GATEWAY

bool ParseHex(const std::string& text, unsigned long* value) {
  if (text.empty() || text.size() > 8) return false;
  size_t used = 0;
  try {
    *value = std::stoul(text, &used, 16);
  } catch (...) {
    return false;
  }
  return used == text.size();
}

}  // namespace

uint32_t FromRouteTable(const std::string& table) {
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags;
    if (!(fields >> iface >> destination >> gateway >> flags)) continue;
    unsigned long dest = 0, gw = 0, fl = 0;
    if (!ParseHex(destination, &dest) || !ParseHex(gateway, &gw) || !ParseHex(flags, &fl)) {
      continue;
    }
    // The table holds addresses as the kernel stores them (network order
    // read as a native word), so the value is already in network order.
    if (dest != 0 || (fl & kRouteGateway) == 0) continue;
    if (gw == 0 || gw == 0xFFFFFFFFul) continue;
    return static_cast<uint32_t>(gw);
  }
  return 0;
}

uint32_t Find() {
  std::ifstream file(RuntimeFolders::SystemRoot() + "/proc/thread-self/net/route");
  if (!file) return 0;
  std::stringstream text;
  text << file.rdbuf();
  return FromRouteTable(text.str());
}

}  // namespace DefaultGateway
