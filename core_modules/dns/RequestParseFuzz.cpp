// Fuzz target of the readers of a redirected datagram: the first byte picks
// the socket's family, the rest is the datagram (prefix and DNS message).
// The sanitizers report any read outside it; a question name handed on
// carries no upper-case ASCII letter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DnsFuzzChecks.h"
#include "request_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korva::dns::SilenceLogsForFuzzing();
  if (size == 0) return 0;
  using namespace korva::dns;
  const int32_t family = data[0] % 2 == 0 ? kFamilyIpv4 : kFamilyIpv6;
  const uint8_t* datagram = data + 1;
  const size_t length = size - 1;
  DnsTarget origDns;
  DnsPacket message;
  if (ParseWfpAndExtractDns(family, datagram, length, &origDns, &message)) {
    const size_t prefix = family == kFamilyIpv4 ? kPrefixLengthV4 : kPrefixLengthV6;
    if (message.length != length - prefix || message.data.size() != message.length) std::abort();
    korva::dns::AbortOnUpperCase(ExtractDomain(message.data.data(), message.data.size()));
  }
  korva::dns::AbortOnUpperCase(ExtractDomain(datagram, length));
  return 0;
}
