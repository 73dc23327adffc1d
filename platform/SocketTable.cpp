#include "platform/SocketTable.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/RuntimeFolders.h"

namespace {

bool ParseHex32(const std::string& text, uint32_t& value) {
  if (text.size() != 8 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return false;
  }
  value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
  return true;
}

// "0100007F:1F90" (IPv4) or 32 hex digits and a port (IPv6). The address
// is printed as the 32-bit words of its bytes in memory, so each word is
// stored back as the number it reads as.
bool ParseEndpoint(const std::string& text, bool v6, struct in6_addr& address, uint16_t& port) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const std::string host = text.substr(0, colon);
  const std::string port_text = text.substr(colon + 1);
  if (port_text.empty() || port_text.size() > 4 ||
      port_text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return false;
  }
  port = static_cast<uint16_t>(std::strtoul(port_text.c_str(), nullptr, 16));
  std::memset(&address, 0, sizeof(address));
  uint32_t words[4] = {0, 0, 0, 0};
  if (!v6) {
    if (!ParseHex32(host, words[3])) return false;
    const uint8_t mapped[4] = {0, 0, 0xff, 0xff};
    std::memcpy(&words[2], mapped, sizeof(mapped));
  } else {
    if (host.size() != 32) return false;
    for (int i = 0; i < 4; ++i) {
      if (!ParseHex32(host.substr(static_cast<size_t>(i) * 8, 8), words[i])) return false;
    }
  }
  std::memcpy(&address, words, sizeof(words));
  return true;
}

void ReadTable(const std::string& path, bool v6, std::vector<SocketTable::Row>& rows) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return;  // the heading
  while (std::getline(in, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when
    // retrnsmt uid timeout inode ...
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    SocketTable::Row row;
    if (!ParseEndpoint(local, v6, row.local_address, row.local_port)) continue;
    // The row still tells its local end when its remote one cannot be read.
    if (!ParseEndpoint(remote, v6, row.remote_address, row.remote_port)) {
      std::memset(&row.remote_address, 0, sizeof(row.remote_address));
      row.remote_port = 0;
    }
    if (inode.empty() || inode.find_first_not_of("0123456789") != std::string::npos) continue;
    row.inode = std::strtoull(inode.c_str(), nullptr, 10);
    if (uid.empty() || uid.size() > 10 || uid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    row.uid = static_cast<uint32_t>(std::strtoul(uid.c_str(), nullptr, 10));
    rows.push_back(row);
  }
}

}  // namespace

std::vector<SocketTable::Row> SocketTable::Rows() {
  const std::string net = RuntimeFolders::SystemRoot() + "/proc/net/";
  std::vector<Row> rows;
  ReadTable(net + "tcp", false, rows);
  ReadTable(net + "tcp6", true, rows);
  ReadTable(net + "udp", false, rows);
  ReadTable(net + "udp6", true, rows);
  return rows;
}

namespace {

struct in6_addr Mapped(const struct in_addr& address) {
  struct in6_addr mapped;
  std::memset(&mapped, 0, sizeof(mapped));
  mapped.s6_addr[10] = 0xff;
  mapped.s6_addr[11] = 0xff;
  std::memcpy(&mapped.s6_addr[12], &address.s_addr, sizeof(address.s_addr));
  return mapped;
}

}  // namespace

std::vector<SocketTable::Row> SocketTable::TcpRowsBetween(const struct in_addr& local,
                                                          uint16_t localPort,
                                                          const struct in_addr& remote,
                                                          uint16_t remotePort) {
  const struct in6_addr from = Mapped(local);
  const struct in6_addr to = Mapped(remote);
  const std::string net = RuntimeFolders::SystemRoot() + "/proc/net/";
  std::vector<Row> rows;
  ReadTable(net + "tcp", false, rows);
  ReadTable(net + "tcp6", true, rows);
  std::erase_if(rows, [&](const Row& row) {
    return row.local_port != localPort || row.remote_port != remotePort ||
           std::memcmp(&row.local_address, &from, sizeof(from)) != 0 ||
           std::memcmp(&row.remote_address, &to, sizeof(to)) != 0;
  });
  return rows;
}

std::optional<uint32_t> SocketTable::OwnerUid(const std::vector<Row>& rows) {
  std::optional<uint32_t> owner;
  for (const Row& row : rows) {
    if (owner && *owner != row.uid) return std::nullopt;
    owner = row.uid;
  }
  return owner;
}

std::vector<uint64_t> SocketTable::InodesBoundTo(const struct in_addr& address, uint16_t port) {
  const struct in6_addr mapped = Mapped(address);
  std::vector<uint64_t> inodes;
  for (const Row& row : Rows()) {
    if (row.local_port == port && row.inode != 0 &&
        std::memcmp(&row.local_address, &mapped, sizeof(mapped)) == 0) {
      inodes.push_back(row.inode);
    }
  }
  return inodes;
}
