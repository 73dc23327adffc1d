#include "korva/ui/KorvaIpcDefs.h"

#include <json/json.h>

#include <exception>
#include <memory>

#include "log/LogUtils.h"

bool FileCollectInfo::ParseFromJsonStr(const std::string& text) {
  Json::Value root;
  std::string error;
  // An answer without a record (no module collects logs here): nothing to
  // show, and no fault.
  if (text.empty()) return false;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &error)) {
    KLOG_ERROR("Parse FileCollectInfo failed,str:%s, error:%s", text.c_str(), error.c_str());
    return false;
  }
  try {
    path = root["path"].asString();
    result = root["result"].asInt();
  } catch (const std::exception& e) {
    KLOG_ERROR("Parse FileCollectInfo failed:%s", e.what());
    return false;
  }
  return true;
}

std::string FileCollectInfo::ToJsonStr() const {
  Json::Value root(Json::objectValue);
  root["path"] = path;
  root["result"] = result;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, root);
}
