#include "common/IniConfigParser.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

#include "base/StringOperation.h"
#include "file/FileUtils.h"
#include "log/LogUtils.h"

namespace {

std::mutex g_parser_mutex;

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace

IniItem* IniItemMap::Find(const std::string& key) {
  for (IniItem& item : items_) {
    if (item.key == key) return &item;
  }
  return nullptr;
}

void IniItemMap::Put(IniItem item) {
  if (IniItem* existing = Find(item.key)) {
    *existing = std::move(item);
  } else {
    items_.push_back(std::move(item));
  }
}

bool IniItemMap::Erase(const std::string& key) {
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->key == key) {
      items_.erase(it);
      return true;
    }
  }
  return false;
}

IniSection* IniConfigParser::FindSection(const std::string& name) {
  for (IniSection& section : sections_) {
    if (section.name == name) return &section;
  }
  return nullptr;
}

bool IniConfigParser::LoadFromFile(const std::string& path, std::string& error) {
  sections_.clear();
  KLOG_DEBUG("IniConfigParser::Init ini file %s", path.c_str());
  if (!FileUtils().CheckPathExists(path)) {
    error = "Check file failed.";
    KLOG_ERROR("Check file=%s failed.", path.c_str());
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    error = std::string("Open failed(") + std::strerror(errno) + ")";
    KLOG_ERROR("Open file failed.");
    return false;
  }
  return Parse(in, error);
}

bool IniConfigParser::Parse(std::istream& in, std::string& error) {
  std::string current;
  std::vector<std::string> comments;
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first && line.rfind(kByteOrderMark, 0) == 0) line.erase(0, 3);
    first = false;
    if (line.empty() || line[0] == '\0' || line[0] == '\n' || line[0] == '\r') continue;
    if (line[0] == ';') {
      comments.push_back(line);
    } else if (line[0] == '[') {
      if (!HandleSectionLine(line, comments, current, error)) return false;
    } else if (!current.empty()) {
      IniItem item;
      if (!ParseKeyValue(line, comments, item, error)) return false;
      FindSection(current)->items.Put(std::move(item));
    }
  }
  return true;
}

bool IniConfigParser::HandleSectionLine(const std::string& line,
                                        std::vector<std::string>& comments, std::string& current,
                                        std::string& error) {
  size_t close = line.find(']', 1);
  if (close == std::string::npos) {
    error = "Section name(" + line + ") is error, there is no ']'";
    return false;
  }
  IniSection section;
  section.comments = std::move(comments);
  comments.clear();
  section.name = line.substr(1, close - 1);
  size_t semicolon = line.find(';', close + 1);
  if (semicolon != std::string::npos) section.comment = line.substr(semicolon);
  // A second header of one name starts the section afresh, in its old place.
  if (IniSection* existing = FindSection(section.name)) {
    *existing = std::move(section);
  } else {
    sections_.push_back(std::move(section));
  }
  current = line.substr(1, close - 1);
  return true;
}

bool IniConfigParser::ParseKeyValue(const std::string& line, std::vector<std::string>& comments,
                                    IniItem& item, std::string& error) {
  size_t equals = line.find('=');
  if (equals == std::string::npos) {
    error = "Key value line(" + line + ") is error, there is no '='";
    return false;
  }
  size_t semicolon = line.find(';', equals + 1);
  size_t value_end = semicolon == std::string::npos ? line.size() : semicolon;
  item.comments = std::move(comments);
  comments.clear();
  item.key = StringOperation::Trim(line.substr(0, equals));
  item.value = StringOperation::Trim(line.substr(equals + 1, value_end - equals - 1));
  if (semicolon != std::string::npos) item.comment = line.substr(semicolon);
  return true;
}

bool IniConfigParser::WriteToFile(const std::string& path) {
  std::vector<std::string> lines;
  for (const IniSection& section : sections_) {
    lines.insert(lines.end(), section.comments.begin(), section.comments.end());
    lines.push_back("[" + section.name + "]" + section.comment);
    for (const IniItem& item : section.items.items()) {
      lines.insert(lines.end(), item.comments.begin(), item.comments.end());
      lines.push_back(item.key + "=" + item.value + item.comment);
    }
  }
  if (lines.empty()) {
    KLOG_WARN("[IniConfigParser] Content is empty, don't update file(%s).", path.c_str());
    return true;
  }
  KLOG_INFO("[IniConfigParser] Write to file(%s) %zu lines.", path.c_str(), lines.size());
  return FileUtils().WriteFilePerLine(path, lines, 0);
}

bool IniConfigParser::WriteBack(const std::string& path, std::string& error) {
  if (WriteToFile(path)) return true;
  error = "Write file(" + path + ") failed";
  return false;
}

bool IniConfigParser::GetValue(const std::string& path, const std::string& section,
                               const std::string& key, std::string& value, std::string& error) {
  std::lock_guard<std::mutex> lock(g_parser_mutex);
  if (!LoadFromFile(path, error)) return false;
  IniSection* found = FindSection(section);
  if (found == nullptr) {
    error = "Get value failed, no section name(" + section + ")";
    return false;
  }
  IniItem* item = found->items.Find(key);
  if (item == nullptr) {
    error = "Get failed section name(" + section + "), item name(" + key + "), no key value";
    return false;
  }
  value = item->value;
  return true;
}

bool IniConfigParser::GetSectionValues(const std::string& path, const std::string& section,
                                       IniItemMap& items, std::string& error) {
  std::lock_guard<std::mutex> lock(g_parser_mutex);
  if (!LoadFromFile(path, error)) return false;
  IniSection* found = FindSection(section);
  if (found == nullptr) {
    error = "Get section values failed, no section name(" + section + ")";
    return false;
  }
  items = found->items;
  return true;
}

bool IniConfigParser::SetValue(const std::string& path, const std::string& section,
                               const std::string& key, const std::string& value,
                               std::string& error) {
  std::lock_guard<std::mutex> lock(g_parser_mutex);
  if (!LoadFromFile(path, error)) return false;
  IniSection* found = FindSection(section);
  if (found == nullptr) {
    sections_.push_back(IniSection{{}, section, {}, {}});
    found = &sections_.back();
  }
  if (IniItem* item = found->items.Find(key)) {
    item->value = value;
  } else {
    found->items.Put(IniItem{{}, key, value, {}});
  }
  return WriteBack(path, error);
}

bool IniConfigParser::DeleteItem(const std::string& path, const std::string& section,
                                 const std::string& key, std::string& error) {
  std::lock_guard<std::mutex> lock(g_parser_mutex);
  if (!LoadFromFile(path, error)) return false;
  IniSection* found = FindSection(section);
  if (found == nullptr || !found->items.Erase(key)) return true;
  return WriteBack(path, error);
}
