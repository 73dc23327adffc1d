#include "CtrlChannelMsg.h"

#include <json/reader.h>
#include <json/writer.h>

#include <exception>
#include <sstream>

#include "base/SecureMemset.h"
#include "log/LogUtils.h"

CtrlChannelMsg::CtrlChannelMsg(const std::string& text) {
  if (text.empty()) return;
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &m_document, &errors)) {
    KLOG_ERROR("Failed to parse CtrlChannel msg!");
  }
}

CtrlChannelMsg::~CtrlChannelMsg() {
  for (auto& [key, value] : m_values) SecureClearString(value);
}

std::string CtrlChannelMsg::GetStringValue(const std::string& key) const {
  try {
    if (m_document.isNull() || !m_document.isMember(key)) return std::string();
    return m_document[key].asString();
  } catch (const std::exception&) {
    KLOG_ERROR("Exception happened while getting string value for %s", key.c_str());
    return std::string();
  }
}

void CtrlChannelMsg::SetStringValue(const std::string& key, const std::string& value) {
  m_values[key] = value;
}

std::string CtrlChannelMsg::Serialize() const {
  Json::Value root;  // null until the first member
  for (const auto& [key, value] : m_values) root[key] = value;
  return Json::writeString(Json::StreamWriterBuilder(), root);
}
