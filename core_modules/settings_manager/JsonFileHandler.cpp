#include "settings_manager/JsonFileHandler.h"

#include <stdio.h>
#include <sys/stat.h>

#include <exception>
#include <memory>
#include <utility>

#include "log/LogUtils.h"
#include "platform/AtomicFile.h"
#include "platform/JsonText.h"
#include "platform/LastError.h"

namespace korva {

namespace {

// Settings are no secrets; the ui process of the program group may read
// them.
constexpr mode_t kSettingsFileMode = 0640;
constexpr char kSettingsFileModeText[] = "640";
constexpr char kSettingsDirModeText[] = "750";
constexpr char kCorruptSuffix[] = ".corrupt";

// Settings files and values come from outside: a text nested too deeply is
// a failure like any malformed one, never an exception.
bool ParseJson(const std::string& text, Json::Value& value, std::string* errors) {
  return JsonText::Parse(text, value, errors);
}

std::string WithoutTrailingLineEnds(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

bool JsonFileHandler::Init() {
  if (file_utils_.CheckPathExists(file_path_)) {
    if (!LoadFromFile()) return false;
    if (!root_.isObject() || root_.empty()) {
      // An empty file, null or {} holds nothing; anything else is kept.
      if (!root_.isNull() && !root_.isObject()) {
        SetAside();
      } else {
        std::string error;
        file_utils_.RemoveFile(file_path_, error);
      }
      root_ = Json::Value();
    }
  }
  const std::string dir = FileUtils::GetDirOfPath(file_path_);
  if (!dir.empty() && !file_utils_.CheckPathExists(dir)) {
    file_utils_.CreateDir(dir, kSettingsDirModeText);
  }
  return file_utils_.CreateNewFile(file_path_, kSettingsFileModeText);
}

bool JsonFileHandler::LoadFromFile() {
  root_ = Json::Value();
  struct stat info;
  if (stat(file_path_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    KLOG_ERROR("Unable to read setting file %s", file_path_.c_str());
    return false;
  }
  if (info.st_size == 0) return true;
  char* buffer = nullptr;
  size_t length = 0;
  if (!file_utils_.ReadAllByteFromFile(file_path_, buffer, length)) {
    // Never taken for an empty document: that would lose its settings.
    KLOG_ERROR("Unable to read setting file %s", file_path_.c_str());
    return false;
  }
  const std::string text(buffer, length);
  file_utils_.FreeBuffer(buffer);
  std::string errors;
  if (!ParseJson(text, root_, &errors)) {
    KLOG_ERROR("Failed to parse setting file %s, need remove!", file_path_.c_str());
    root_ = Json::Value();
    SetAside();
    return false;
  }
  return true;
}

void JsonFileHandler::SetAside() {
  const std::string aside = file_path_ + kCorruptSuffix;
  if (rename(file_path_.c_str(), aside.c_str()) != 0) {
    KLOG_ERROR("Unable to move setting file %s aside", file_path_.c_str());
  }
}

bool JsonFileHandler::SaveToFile() {
  Json::StreamWriterBuilder builder;
  if (!AtomicFile::Replace(file_path_, Json::writeString(builder, root_), kSettingsFileMode)) {
    KLOG_ERROR("Write Context To File Failed. path=%s err=%lu", file_path_.c_str(),
               static_cast<unsigned long>(GetLastError()));
    return false;
  }
  return true;
}

std::string JsonFileHandler::QuerySetting(const std::vector<std::string>& keys) {
  if (root_.isNull() || root_.empty()) return "";
  if (!root_.isObject()) {
    KLOG_ERROR("JsonFileHandler leafValue is not json object");
    root_ = Json::Value();
    return "";
  }
  const Json::Value* current = &root_;
  for (const std::string& key : keys) {
    if (!current->isObject() || !current->isMember(key)) return "";
    current = &(*current)[key];
  }
  return WithoutTrailingLineEnds(current->toStyledString());
}

std::string JsonFileHandler::FormatValue(const std::string& value) {
  std::string text = value;
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, Json::Value(text));
}

bool JsonFileHandler::SetSetting(const std::vector<std::string>& keys, const std::string& value,
                                 bool is_string, bool append) {
  const std::string formatted = is_string ? FormatValue(value) : value;
  Json::Value parsed;
  std::string errors;
  if (!ParseJson(formatted, parsed, &errors)) {
    KLOG_ERROR("Invalid setting value: %s, formatValue: %s", value.c_str(), formatted.c_str());
    return false;
  }
  try {
    Json::Value* current = &root_;
    for (const std::string& key : keys) current = &(*current)[key];
    if (append) {
      current->append(std::move(parsed));
    } else {
      *current = std::move(parsed);
    }
  } catch (const std::exception& e) {
    KLOG_ERROR("SettingsManager fails to set setting! Error: %s", e.what());
    return false;
  }
  return SaveToFile();
}

bool JsonFileHandler::DeleteSetting(const std::vector<std::string>& keys, int32_t index) {
  if (keys.empty()) return false;
  Json::Value* parent = nullptr;
  Json::Value* current = &root_;
  for (const std::string& key : keys) {
    if (!current->isNull() && !current->isObject()) {
      KLOG_ERROR("SettingsManager fails to locate setting to delete! Error: %s",
                 "not an object");
      return false;
    }
    if (!current->isMember(key)) return false;
    parent = current;
    current = &(*current)[key];
  }
  try {
    if (current->isArray() && !current->empty()) {
      const auto size = static_cast<int32_t>(current->size());
      const int32_t element = index >= 0 && index < size ? index : size - 1;
      Json::Value removed;
      current->removeIndex(static_cast<Json::ArrayIndex>(element), &removed);
    } else {
      parent->removeMember(keys.back());
    }
  } catch (const std::exception& e) {
    KLOG_ERROR("SettingsManager fails to delete setting! Error: %s", e.what());
    return false;
  }
  return SaveToFile();
}

}  // namespace korva
