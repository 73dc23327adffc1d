// The machine's first physical DNS server: the upstream the rule engine
// sends names outside the whitelist to.
#pragma once

#include <string>

namespace korva::dns {

// The first IPv4 DNS server of an adapter that is up, passing over
// `passOver` (the VNIC DNS server) and every loopback address (a local stub
// resolver is no physical server); empty text when none is left.
std::string GetFirstPhysicalDns(const std::string& passOver);

}  // namespace korva::dns
