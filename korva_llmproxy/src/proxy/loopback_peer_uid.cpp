#include "proxy/loopback_peer_uid.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace korva {
namespace {

using boost::asio::ip::address_v6;
using boost::asio::ip::tcp;

// The table's spelling of an address and port: the address as the
// kernel's 32-bit words in host (little-endian) order, in hexadecimal.
std::string column(const tcp::endpoint& endpoint, bool v6_table) {
  char text[64];
  const unsigned port = endpoint.port();
  if (!v6_table) {
    const auto bytes = endpoint.address().to_v4().to_bytes();
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X:%04X", bytes[3], bytes[2], bytes[1],
                  bytes[0], port);
    return text;
  }
  const address_v6 address = endpoint.address().is_v6()
                                 ? endpoint.address().to_v6()
                                 : address_v6::v4_mapped(endpoint.address().to_v4());
  const auto bytes = address.to_bytes();
  std::string out;
  for (size_t word = 0; word < 4; ++word) {
    for (int i = 3; i >= 0; --i) {
      std::snprintf(text, sizeof text, "%02X", bytes[word * 4 + static_cast<size_t>(i)]);
      out += text;
    }
  }
  std::snprintf(text, sizeof text, ":%04X", port);
  return out + text;
}

std::optional<std::string> read_file(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<uint32_t> search(const std::string& table, const std::string& local,
                               const std::string& remote) {
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::istringstream row(line);
    std::string slot, row_local, row_remote, state, queues, timer, retransmits;
    uint64_t uid = 0;
    if (!(row >> slot >> row_local >> row_remote >> state >> queues >> timer >> retransmits >>
          uid)) {
      continue;
    }
    if (row_local == local && row_remote == remote && uid <= UINT32_MAX) {
      return static_cast<uint32_t>(uid);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> loopback_peer_uid(const tcp::endpoint& client,
                                          const tcp::endpoint& server) {
  // The kernel's own tables, whatever a test makes of the system root: the
  // connection is on the real machine. The calling thread's view, which is
  // of the network namespace the thread (and its sockets) are in.
  if (client.address().is_v4() && server.address().is_v4()) {
    if (const auto table = read_file("/proc/thread-self/net/tcp")) {
      if (const auto uid = search(*table, column(client, false), column(server, false))) {
        return uid;
      }
    }
  }
  if (const auto table = read_file("/proc/thread-self/net/tcp6")) {
    return search(*table, column(client, true), column(server, true));
  }
  return std::nullopt;
}

}  // namespace korva
