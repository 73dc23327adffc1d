#include "proxy/client_hello.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ProgramRun.h"

namespace korva {
namespace {

using boost::asio::ip::tcp;
using namespace std::string_literals;

std::string Be(size_t value, size_t bytes) {
  std::string out;
  for (size_t i = bytes; i > 0; --i) out.push_back(static_cast<char>((value >> (8 * (i - 1))) & 0xFF));
  return out;
}

std::string NameEntry(uint8_t type, const std::string& name) {
  return std::string(1, static_cast<char>(type)) + Be(name.size(), 2) + name;
}

// server_name extension data: the list length, then the entries.
std::string SniData(const std::string& entries, std::optional<size_t> list_length = {}) {
  return Be(list_length.value_or(entries.size()), 2) + entries;
}

std::string Extension(uint16_t type, const std::string& data,
                      std::optional<size_t> length = {}) {
  return Be(type, 2) + Be(length.value_or(data.size()), 2) + data;
}

// A first record holding a ClientHello with these extensions.
std::string Record(const std::string& extensions, std::optional<size_t> hello_length = {}) {
  std::string body = Be(0x0303, 2) + std::string(32, 'r') + "\x00"s + Be(2, 2) + "\x13\x01" +
                     "\x01\x00"s + Be(extensions.size(), 2) + extensions;
  std::string hello = "\x01" + Be(hello_length.value_or(body.size()), 3) + body;
  return "\x16\x03\x01" + Be(hello.size(), 2) + hello;
}

TEST(ClientHelloTest, EdgeCases) {
  const std::string host = "api.example.test";
  const std::string one_name = Extension(0, SniData(NameEntry(0, host)));
  struct Case {
    const char* name;
    std::string record;
    std::optional<std::string> sni;
  };
  const std::string full = Record(one_name);
  const std::vector<Case> cases = {
      {"one host name", full, host},
      {"name kept as sent", Record(Extension(0, SniData(NameEntry(0, "API.Example.TEST ")))),
       "API.Example.TEST "},
      {"no extension", Record(""), std::nullopt},
      {"other extensions only", Record(Extension(10, "\x00\x02\x00\x1d"s)), std::nullopt},
      {"handshake longer than the record", Record(one_name, 4096), std::nullopt},
      {"list length past the extension",
       Record(Extension(0, SniData(NameEntry(0, host), host.size() + 4))), std::nullopt},
      {"type 1 then type 0", Record(Extension(0, SniData(NameEntry(1, "x") + NameEntry(0, host)))),
       host},
      {"name past the extension",
       Record(Extension(0, SniData(NameEntry(0, host), 0), 2 + 3 + host.size() - 1) +
              std::string(1, 'z')),
       std::nullopt},
      {"invalid UTF-8", Record(Extension(0, SniData(NameEntry(0, "a\xC3")))), std::nullopt},
      {"second server_name extension",
       Record(Extension(0, SniData(NameEntry(1, "x"))) + Extension(0, SniData(NameEntry(0, host)))),
       host},
      {"exactly 5 bytes", full.substr(0, 5), std::nullopt},
      {"cut inside the extensions", full.substr(0, full.size() - 3), std::nullopt},
      {"not a handshake record", "\x17" + full.substr(1), std::nullopt},
      {"not a ClientHello", full.substr(0, 5) + "\x02" + full.substr(6), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tls_proxy::parse_client_hello_sni(c.record), c.sni);
  }
  EXPECT_TRUE(tls_proxy::is_tls_handshake(full.substr(0, 5)));
  EXPECT_FALSE(tls_proxy::is_tls_handshake(full.substr(0, 4)));
}

TEST(ClientHelloTest, SniExtensionIsBoundedByItsLength) {
  const std::string entries = NameEntry(0, "a.test");
  // A list length within the limit, the name inside it.
  EXPECT_EQ(tls_proxy::parse_sni_extension(SniData(entries), 2 + entries.size()), "a.test");
  // The limit cuts the name.
  EXPECT_EQ(tls_proxy::parse_sni_extension(SniData(entries), 2 + entries.size() - 1),
            std::nullopt);
  // The limit passes the bytes there are.
  EXPECT_EQ(tls_proxy::parse_sni_extension(SniData(entries, 0).substr(0, 6), 64), std::nullopt);
  EXPECT_EQ(tls_proxy::parse_sni_extension("", 0), std::nullopt);
}

// The first record a real client sends to a raw loopback socket; "PORT"
// in `args` stands for the socket's port.
std::string CapturedRecord(std::vector<std::string> args) {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  const std::string port = std::to_string(acceptor.local_endpoint().port());
  for (std::string& arg : args) {
    if (const size_t at = arg.find("PORT"); at != std::string::npos) arg.replace(at, 4, port);
  }
  std::thread client([args] { RunProgram(args); });
  tcp::socket socket(io);
  acceptor.accept(socket);
  std::string record(5, '\0');
  boost::system::error_code error;
  boost::asio::read(socket, boost::asio::buffer(record), error);
  if (!error) {
    const size_t length = (static_cast<uint8_t>(record[3]) << 8) | static_cast<uint8_t>(record[4]);
    std::string body(length, '\0');
    boost::asio::read(socket, boost::asio::buffer(body), error);
    record += body;
  }
  socket.close();
  client.join();
  return record;
}

TEST(ClientHelloTest, RecordsOfRealClients) {
  const std::string with_name = CapturedRecord(
      {"openssl", "s_client", "-servername", "api.example.test", "-connect", "127.0.0.1:PORT"});
  EXPECT_EQ(tls_proxy::parse_client_hello_sni(with_name), "api.example.test");
  const std::string without_name =
      CapturedRecord({"openssl", "s_client", "-noservername", "-connect", "127.0.0.1:PORT"});
  EXPECT_TRUE(tls_proxy::is_tls_handshake(without_name));
  EXPECT_EQ(tls_proxy::parse_client_hello_sni(without_name), std::nullopt);
  const std::string from_curl = CapturedRecord(
      {"curl", "-sk", "--max-time", "20", "--resolve", "curl.example.test:PORT:127.0.0.1",
       "https://curl.example.test:PORT/"});
  EXPECT_EQ(tls_proxy::parse_client_hello_sni(from_curl), "curl.example.test");
}

}  // namespace
}  // namespace korva
