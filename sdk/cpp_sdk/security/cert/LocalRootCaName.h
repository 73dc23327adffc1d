// The subject common name of the agent's own interception root CA, which
// the certificate manager makes and the uninstaller looks for.
#pragma once

namespace korva::sdk {

inline constexpr char kLocalRootCaName[] = "Tavix Razerera MITMProxy CA";

}  // namespace korva::sdk
