#include "framework/PolicyManager.h"

#include <string>
#include <utility>

#include "file/FileUtils.h"
#include "log/LogUtils.h"

namespace korva {

PolicyManager::PolicyManager(std::unique_ptr<IPolicyParser> parser) : parser_(std::move(parser)) {}

PolicyManager::~PolicyManager() = default;

bool PolicyManager::LoadPolicyFile(const char* path) {
  const std::string file = path != nullptr ? path : "";
  const std::string content = FileUtils::ReadFromFile(file, false);
  if (content.empty()) {
    KLOG_ERROR("Error loading from policy file %s", file.c_str());
    return false;
  }
  policy_ = parser_->Parse(content.c_str());
  return true;
}

}  // namespace korva
