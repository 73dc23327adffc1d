// Why a response's bytes do not decode as its message type, told as the
// field path and the cause: "failed to decode Protobuf message: " followed
// by "<Message>.<field>: " for each level, innermost first, and the cause
// ("invalid varint", "buffer underflow", "invalid wire type: ... (expected
// ...)", ...). Only field numbers and wire types of the type's descriptor
// decide; unknown fields are skipped by their wire type.
#pragma once

#include <google/protobuf/descriptor.h>

#include <optional>
#include <string>
#include <string_view>

namespace vex_client::clients {

// The failure text, or none when `bytes` decode as `type`.
std::optional<std::string> DecodeError(const google::protobuf::Descriptor& type,
                                       std::string_view bytes);

}  // namespace vex_client::clients
