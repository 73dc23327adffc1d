#include "framework/LogConfigParser.h"

#include <exception>

#include "framework/PolicyDocument.h"
#include "log/LogUtils.h"

namespace korva {

FrameworkPolicy LogConfigParser::Parse(const char* text) {
  FrameworkPolicy policy;
  Json::Value root;
  if (!ReadPolicyDocument(text, root) || !root.isMember("logging")) return policy;

  // Unlike the other sections, a missing key keeps its default here.
  const Json::Value section = root["logging"];
  try {
    LogConfig config;
    if (section.isMember("level")) config.level = section["level"].asString();
    if (section.isMember("backup_index")) config.backup_index = section["backup_index"].asInt();
    if (section.isMember("file_size_MB")) config.file_size_MB = section["file_size_MB"].asInt();
    if (section.isMember("target")) config.target = section["target"].asString();
    if (section.isMember("path")) config.path = section["path"].asString();
    if (section.isMember("path_user")) config.path_user = section["path_user"].asString();
    policy.SetLogConfig(config);
  } catch (const std::exception& e) {
    KLOG_ERROR("parse policy log info failed:%s", e.what());
  }
  return policy;
}

}  // namespace korva
