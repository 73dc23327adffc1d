#include "platform/JsonText.h"

#include <exception>
#include <memory>

bool JsonText::Parse(std::string_view text, Json::Value& root, std::string* error) {
  std::string errors;
  try {
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return true;
  } catch (const std::exception& e) {
    errors = e.what();
  }
  if (error != nullptr) *error = errors;
  return false;
}
