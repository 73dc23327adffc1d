#include "model/LanguageSetting.h"

#include <json/json.h>

namespace korva::language {

std::string ToSettingValue(const std::string& code) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, Json::Value(code));
}

}  // namespace korva::language
