#include "request_parse.h"

#include <arpa/inet.h>

#include <cstring>

#include "ascii_lower.h"
#include "log/LogUtils.h"

namespace korva::dns {

namespace {

uint16_t ReadU16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

bool AllZero(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

bool ParseMetadata(const uint8_t* bytes, size_t length, int family, DnsTarget* origDns) {
  const bool v4 = family == AF_INET;
  const size_t prefix = v4 ? kPrefixLengthV4 : kPrefixLengthV6;
  const size_t addressSize = v4 ? 4 : 16;
  if (bytes == nullptr || length < prefix) return false;
  const uint16_t declared = ReadU16(bytes);
  if (declared != prefix) {
    if (v4) {
      KLOG_WARN("ParseWfpMetadataV4: size mismatch, expected=%zu got=%u", prefix, declared);
    } else {
      KLOG_WARN("ParseWfpMetadataV6: size mismatch, expected=%zu got=%u", prefix, declared);
    }
    return false;
  }
  if (AllZero(bytes + 2, addressSize) || ReadU16(bytes + 2 + addressSize) == 0) return false;
  char text[INET6_ADDRSTRLEN];
  inet_ntop(family, bytes + 2, text, sizeof(text));
  origDns->addr = text;
  origDns->family = v4 ? kFamilyIpv4 : kFamilyIpv6;
  return true;
}

}  // namespace

bool ParseWfpMetadataV4(const uint8_t* bytes, size_t length, DnsTarget* origDns) {
  return ParseMetadata(bytes, length, AF_INET, origDns);
}

bool ParseWfpMetadataV6(const uint8_t* bytes, size_t length, DnsTarget* origDns) {
  return ParseMetadata(bytes, length, AF_INET6, origDns);
}

bool ParseWfpAndExtractDns(int32_t family, const uint8_t* bytes, size_t length,
                           DnsTarget* origDns, DnsPacket* message) {
  const bool v4 = family == kFamilyIpv4;
  const bool parsed = v4 ? ParseWfpMetadataV4(bytes, length, origDns)
                         : ParseWfpMetadataV6(bytes, length, origDns);
  if (!parsed) {
    const unsigned first = length > 0 && bytes != nullptr ? bytes[0] : 0;
    if (v4) {
      KLOG_WARN("RecvFd::ProcessDnsRequest: WFP IPv4 metadata parse failed, dataLen=%zu, "
                "firstByte=0x%02X, packet dropped", length, first);
    } else {
      KLOG_WARN("RecvFd::ProcessDnsRequest: WFP IPv6 metadata parse failed, dataLen=%zu, "
                "firstByte=0x%02X, packet dropped", length, first);
    }
    return false;
  }
  KLOG_DEBUG("RecvFd::ProcessDnsRequest: WFP parsed, origDns=%s", origDns->addr.c_str());
  const size_t prefix = v4 ? kPrefixLengthV4 : kPrefixLengthV6;
  if (length <= prefix) {
    KLOG_WARN("RecvFd::ProcessDnsRequest: payload too short after WFP header, dataLen=%zu, "
              "metaLen=%zu, packet dropped", length, prefix);
    return false;
  }
  message->data.assign(bytes + prefix, bytes + length);
  message->length = length - prefix;
  return true;
}

std::string ExtractDomain(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length < 12 || ReadU16(bytes + 4) == 0) return "";
  std::string name;
  size_t offset = 12;
  while (offset < length && bytes[offset] != 0) {
    const size_t label = bytes[offset];
    if (label & 0xC0) return "";
    const size_t end = offset + 1 + label;
    if (end > length) return "";
    if (!name.empty()) name.push_back('.');
    name.append(reinterpret_cast<const char*>(bytes) + offset + 1, label);
    offset = end;
  }
  return AsciiLower(std::move(name));
}

}  // namespace korva::dns
