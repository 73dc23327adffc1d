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

std::optional<std::string> PolicyDocumentError(std::string_view text) {
  Json::Value root;
  std::string errors;
  if (JsonText::Parse(text, root, &errors)) {
    if (root.isObject() || root.isNull()) return std::nullopt;
    return std::string("the root is not an object");
  }
  // The reader's first error: "* Line 3, Column 7\n  Missing ...\n".
  std::string first = errors.substr(0, errors.find("\n*", 1));
  if (first.rfind("* Line ", 0) == 0) first = "line " + first.substr(7);
  const size_t end_of_position = first.find('\n');
  if (end_of_position != std::string::npos) {
    size_t message = first.find_first_not_of(' ', end_of_position + 1);
    first = first.substr(0, end_of_position) + ": " +
            (message == std::string::npos ? std::string() : first.substr(message));
  }
  while (!first.empty() && (first.back() == '\n' || first.back() == ' ')) first.pop_back();
  const size_t column = first.find(", Column ");
  if (column != std::string::npos) first.replace(column, 9, ", column ");
  return first.empty() ? std::string("not JSON") : first;
}

}  // namespace korva
