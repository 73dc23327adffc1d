#include "framework/PolicyDocument.h"

#include <cstring>
#include <exception>

namespace korva {

bool ReadPolicyDocument(const char* text, Json::Value& root) {
  if (text == nullptr) return false;
  try {
    Json::Reader reader;
    if (!reader.parse(text, text + std::strlen(text), root, /*collectComments=*/true)) {
      return false;
    }
  } catch (const std::exception&) {
    // The reader throws instead of failing when nesting exceeds its limit.
    return false;
  }
  return root.isObject() || root.isNull();
}

}  // namespace korva
