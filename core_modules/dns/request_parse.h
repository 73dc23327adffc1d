// The DNS proxy listener's readers of a redirected query: the redirect
// prefix in front of it (u16 prefix length, the server's address, its
// port, network order; 8 bytes on the IPv4 socket, 20 on the IPv6 socket)
// and the first question name of the DNS message behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dns_packet.h"
#include "dns_target.h"

namespace korva::dns {

constexpr size_t kPrefixLengthV4 = 8;
constexpr size_t kPrefixLengthV6 = 20;

// The server named by a prefix; false for fewer bytes than the prefix, a
// length field other than the prefix's own (with a warning), an all-zero
// address or port 0.
bool ParseWfpMetadataV4(const uint8_t* bytes, size_t length, DnsTarget* origDns);
bool ParseWfpMetadataV6(const uint8_t* bytes, size_t length, DnsTarget* origDns);

// Checks and strips the prefix of the socket's family (2 or 23); the DNS
// message behind it goes to `message`. False, with a warning, when the
// prefix is bad or nothing follows it.
bool ParseWfpAndExtractDns(int32_t family, const uint8_t* bytes, size_t length,
                           DnsTarget* origDns, DnsPacket* message);

// The first question name with its ASCII letters lower-cased (DNS names are
// case-insensitive, and the rule engine decides on this text); empty text
// for a message shorter than its header, no question, the root name, a
// label running past the end, or a label length byte with either top bit
// set (a compression pointer has no place in a question).
std::string ExtractDomain(const uint8_t* bytes, size_t length);

}  // namespace korva::dns
