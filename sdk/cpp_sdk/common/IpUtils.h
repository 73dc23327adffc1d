// Small network helpers: name resolution, local addresses of established
// TCP connections, the hexadecimal columns of TCP table files, URL hosts,
// IPv4 checks and conversions, and address ranges split into CIDR blocks.
//
// Stateless; every operation is static. Texts are narrow byte strings.
// IPv4 numbers are in host order (first dotted part in the top byte) unless
// an operation says otherwise. Failures give an empty text, an empty list,
// false or -1, with one log line where the operation says so.
//
// TCP table files are the kernel's /proc/net/tcp and /proc/net/tcp6: one
// header line, then one socket a line with a slot column, the local and
// remote addresses as "<hex address>:<hex port>" (the IPv4 address as a
// little-endian 32-bit number: 0100007F:1F90 is 127.0.0.1:8080) and the
// state in hexadecimal (01 is established).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IpUtils {
 public:
  // "127.0.0.1".
  static std::string GetLoopbackIp();
  // The first IPv4 address the resolver gives for `host`, dotted; empty on
  // failure.
  static std::string GetIpFromDomainName(const std::string& host);
  // The local IPv4 address of the first established TCP connection whose
  // remote end is exactly `remote` ("a.b.c.d:port"); empty when none. Reads
  // /proc/net/tcp and then the IPv4-mapped rows of /proc/net/tcp6, where
  // the IPv4 connections of dual-stack sockets are listed (both under
  // RuntimeFolders::SystemRoot()).
  static std::string GetIpv4AddressFromRemote(const std::string& remote);
  // The same search over one TCP table file: the local address (without
  // port) of the first established row whose decoded remote column equals
  // `remote`. A row that cannot be scanned ends the search.
  static std::string GetIpv4AddressFromRemoteInTcpTable(const std::string& remote,
                                                        const std::string& path);
  // The state column's hexadecimal value; -1 for a text shorter than two
  // characters.
  static int GetConnectionState(const std::string& text);
  // "a.b.c.d:port" in decimal for an address column: 12 or 13 characters
  // hold an IPv4 address, 14 or more an IPv6 one of which only the last 8
  // address digits (the IPv4 part of a mapped address) are read. Empty for
  // shorter texts.
  static std::string HexAddressToIpv4(const std::string& text);
  // The text before the first ":", or the whole text.
  static std::string StripPort(const std::string& text);
  // The text read as a hexadecimal number by stream extraction: leading
  // white space skipped, reading stops at the first non-digit, and 0 when
  // there is no digit.
  static int32_t HexToInt(const std::string& text);
  // The host part of an "https://" URL: the text after its first eight
  // characters up to the first "/" (a port, query or fragment before that
  // slash stays). The scheme itself is not checked.
  static std::string GetHttpsDomainNameByUrl(const std::string& url);
  // Four decimal parts of 0 to 255 without leading zeros, nothing else.
  static bool IsValidIpv4(const std::string& text);
  // Starts with "169.254".
  static bool IsLinkLocalIpv4(const std::string& text);
  static bool StringToHostOrderIpv4(const std::string& text, uint32_t& number);
  static bool HostOrderIpv4ToString(uint32_t number, std::string& text);
  // Dotted text of `value` taken with its top byte first, or, without
  // `most_significant_first`, its bottom byte first (an address kept in
  // network order read on this little-endian machine).
  static std::string Ipv4NumberToString(uint32_t value, bool most_significant_first);
  // The fewest CIDR blocks ("a.b.c.d/n") that cover [first, last] exactly,
  // in ascending order; empty, with a log line, for an unparsable text or a
  // last address below the first.
  static std::vector<std::string> IPv4RangeToCidr(const std::string& first,
                                                  const std::string& last);
  // The same for IPv6 addresses; empty, without a log line, on bad input.
  static std::vector<std::string> IPv6RangeToCidr(const std::string& first,
                                                  const std::string& last);
};
