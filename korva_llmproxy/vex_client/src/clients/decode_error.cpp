#include "vex_client/src/clients/decode_error.h"

#include <cstdint>

#include "korva/utf8.h"

namespace vex_client::clients {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

constexpr int kRecursionLimit = 100;
enum WireType { kVarint = 0, kSixtyFourBit = 1, kLengthDelimited = 2, kStartGroup = 3,
                kEndGroup = 4, kThirtyTwoBit = 5 };

const char* WireName(uint64_t wire) {
  static const char* const kNames[] = {"Varint",   "SixtyFourBit", "LengthDelimited",
                                       "StartGroup", "EndGroup",   "ThirtyTwoBit"};
  return kNames[wire];
}

int DeclaredWireType(const FieldDescriptor& field) {
  switch (field.type()) {
    case FieldDescriptor::TYPE_DOUBLE:
    case FieldDescriptor::TYPE_FIXED64:
    case FieldDescriptor::TYPE_SFIXED64:
      return kSixtyFourBit;
    case FieldDescriptor::TYPE_FLOAT:
    case FieldDescriptor::TYPE_FIXED32:
    case FieldDescriptor::TYPE_SFIXED32:
      return kThirtyTwoBit;
    case FieldDescriptor::TYPE_STRING:
    case FieldDescriptor::TYPE_BYTES:
    case FieldDescriptor::TYPE_MESSAGE:
      return kLengthDelimited;
    case FieldDescriptor::TYPE_GROUP:
      return kStartGroup;
    default:
      return kVarint;
  }
}

// A failure: the levels it passed ("Msg.field: ", innermost first) and why.
struct Failure {
  std::string levels;
  std::string cause;
};

// Reads the bytes of one message; values may run past `end` (a nested
// message's length), which its caller then reports.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  std::optional<Failure> Message(const Descriptor& type, size_t end, int depth) {
    while (pos_ < end) {
      uint64_t key = 0;
      if (!Varint(key)) return Failure{"", "invalid varint"};
      if (key > UINT32_MAX) return Failure{"", "invalid key value: " + std::to_string(key)};
      const uint64_t wire = key & 7;
      if (wire > kThirtyTwoBit) return Failure{"", "invalid wire type value: " + std::to_string(wire)};
      const uint64_t number = key >> 3;
      if (number == 0) return Failure{"", "invalid tag value: 0"};
      const FieldDescriptor* field = type.FindFieldByNumber(static_cast<int>(number));
      std::optional<Failure> failure =
          field ? Field(*field, wire, depth) : Skip(wire, static_cast<uint32_t>(number), depth);
      if (failure && field) failure->levels += type.name() + "." + field->name() + ": ";
      if (failure) return failure;
    }
    return std::nullopt;
  }

 private:
  std::optional<Failure> Field(const FieldDescriptor& field, uint64_t wire, int depth) {
    const int declared = DeclaredWireType(field);
    const bool packed = field.is_repeated() && field.is_packable() && wire == kLengthDelimited;
    if (wire != static_cast<uint64_t>(declared) && !packed) {
      return Failure{"", std::string("invalid wire type: ") + WireName(wire) + " (expected " +
                             WireName(declared) + ")"};
    }
    if (field.type() == FieldDescriptor::TYPE_STRING && !packed) {
      std::string_view text;
      if (auto failure = Bytes(text)) return failure;
      if (!korva::is_valid_utf8(text)) {
        return Failure{"", "invalid string value: data is not UTF-8 encoded"};
      }
      return std::nullopt;
    }
    if (packed || field.type() != FieldDescriptor::TYPE_MESSAGE) {
      return Skip(wire, field.number(), depth);
    }
    std::string_view body;
    if (auto failure = Bytes(body)) return failure;
    if (depth + 1 >= kRecursionLimit) return Failure{"", "recursion limit reached"};
    const size_t end = pos_;
    pos_ -= body.size();
    if (std::optional<Failure> failure = Message(*field.message_type(), end, depth + 1)) {
      return failure;
    }
    if (pos_ != end) return Failure{"", "delimited length exceeded"};
    return std::nullopt;
  }

  // A length-delimited value, passed over.
  std::optional<Failure> Bytes(std::string_view& value) {
    uint64_t length = 0;
    if (!Varint(length)) return Failure{"", "invalid varint"};
    if (length > data_.size() - pos_) return Failure{"", "buffer underflow"};
    value = data_.substr(pos_, length);
    pos_ += length;
    return std::nullopt;
  }

  // Passes over one value of `wire`.
  std::optional<Failure> Skip(uint64_t wire, uint32_t number, int depth) {
    uint64_t value = 0;
    std::string_view bytes;
    switch (wire) {
      case kVarint:
        if (!Varint(value)) return Failure{"", "invalid varint"};
        return std::nullopt;
      case kSixtyFourBit:
        return Advance(8);
      case kThirtyTwoBit:
        return Advance(4);
      case kLengthDelimited:
        return Bytes(bytes);
      case kStartGroup:
        return Group(number, depth);
      default:
        return Failure{"", "unexpected end group tag"};
    }
  }

  std::optional<Failure> Group(uint32_t number, int depth) {
    if (depth + 1 >= kRecursionLimit) return Failure{"", "recursion limit reached"};
    for (;;) {
      uint64_t key = 0;
      if (!Varint(key)) return Failure{"", "invalid varint"};
      if (key > UINT32_MAX) return Failure{"", "invalid key value: " + std::to_string(key)};
      const uint64_t wire = key & 7;
      if (wire > kThirtyTwoBit) return Failure{"", "invalid wire type value: " + std::to_string(wire)};
      if (wire == kEndGroup) {
        if ((key >> 3) != number) return Failure{"", "unexpected end group tag"};
        return std::nullopt;
      }
      if ((key >> 3) == 0) return Failure{"", "invalid tag value: 0"};
      if (auto failure = Skip(wire, static_cast<uint32_t>(key >> 3), depth + 1)) return failure;
    }
  }

  std::optional<Failure> Advance(size_t count) {
    if (count > data_.size() - pos_) return Failure{"", "buffer underflow"};
    pos_ += count;
    return std::nullopt;
  }

  // Ten bytes at most; the tenth may only hold the 64th bit.
  bool Varint(uint64_t& value) {
    value = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ >= data_.size()) return false;
      const auto byte = static_cast<uint8_t>(data_[pos_++]);
      if (i == 9 && byte > 1) return false;
      value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }

  std::string_view data_;
  size_t pos_ = 0;
};

}  // namespace

std::optional<std::string> DecodeError(const Descriptor& type, std::string_view bytes) {
  Reader reader(bytes);
  std::optional<Failure> failure = reader.Message(type, bytes.size(), 0);
  if (!failure) return std::nullopt;
  return "failed to decode Protobuf message: " + failure->levels + failure->cause;
}

}  // namespace vex_client::clients
