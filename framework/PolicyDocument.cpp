#include "framework/PolicyDocument.h"

#include <cstring>

#include "platform/JsonText.h"

namespace korva {

bool ReadPolicyDocument(const char* text, Json::Value& root) {
  if (text == nullptr || !JsonText::Parse(std::string_view(text, std::strlen(text)), root)) {
    return false;
  }
  return root.isObject() || root.isNull();
}

}  // namespace korva
