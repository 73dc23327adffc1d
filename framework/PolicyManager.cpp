#include "framework/PolicyManager.h"

#include <optional>
#include <string>
#include <utility>

#include "file/FileUtils.h"
#include "framework/PolicyDocument.h"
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
  if (std::optional<std::string> fault = PolicyDocumentError(content)) {
    KLOG_ERROR("Policy file %s does not parse: %s", file.c_str(), fault->c_str());
  }
  policy_ = parser_->Parse(content.c_str());
  return true;
}

}  // namespace korva
