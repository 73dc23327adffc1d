// The commands of scheduled tasks and a user's recently used items.
#include "sys_collector/HostSystemInfoCollector.h"

#include <list>
#include <memory>

#include "log/LogUtils.h"
#include "platform/WindowsFolders.h"
#include "security/account/AccountUtils.h"
#include "sys_collector/XmlQuery.h"
#include "sys_collector/XmlReader.h"

namespace {

struct XmlReaderFree {
  void operator()(XmlReader* reader) const { reader->Free(); }
};

struct XmlQueryFree {
  void operator()(XmlQuery* query) const { query->Free(); }
};

}  // namespace

std::vector<std::string> HostSystemInfoCollector::GetWinTaskFiles() {
  const std::string folder = WindowsFolders::Current().tasks;
  if (!file_utils_->CheckPathExists(folder)) return {};
  std::list<std::string> files;
  file_utils_->GetAllFilesRecursive(folder, files, "");
  return std::vector<std::string>(files.begin(), files.end());
}

std::vector<std::string> HostSystemInfoCollector::GetWinTaskProcesses() {
  std::vector<std::string> commands;
  for (const std::string& file : GetWinTaskFiles()) {
    KLOG_DEBUG("[WinTask] Task file %s.", file.c_str());
    // Task definitions are UTF-16; the byte-order mark comes back as the
    // UTF-8 one, which the reader skips.
    const std::string text = FileUtils::ReadFromFile(file, true);
    if (text.empty()) continue;
    std::unique_ptr<XmlReader, XmlReaderFree> reader(XmlReader::FromText(text.data(), text.size()));
    if (reader == nullptr || !reader->Parse()) continue;
    std::string command = GetTaskCommand(*reader);
    if (!command.empty()) commands.push_back(std::move(command));
  }
  return commands;
}

std::string HostSystemInfoCollector::GetTaskCommand(const XmlReader& reader) {
  std::unique_ptr<XmlQuery, XmlQueryFree> actions(
      XmlQuery::Create(&reader, 0, "/Task/Actions/Exec"));
  if (actions == nullptr) return "";
  for (int exec = actions->First(); exec >= 0; exec = actions->Next()) {
    if (const char* command = reader.GetText(exec, "./Command", nullptr)) return command;
  }
  return "";
}

void HostSystemInfoCollector::GetRecentUsed(const std::string& user_name,
                                            std::vector<std::string>& dirs) {
  const std::string home = AccountUtils::GetUserHomeDir(user_name);
  const std::string path = home + WindowsFolders::Current().recent;
  // Without a home folder the path would be relative to the current folder.
  if (!home.empty() && file_utils_->CheckPathExists(path)) {
    dirs.push_back(path);
    return;
  }
  KLOG_INFO("Recent used folder doesn't exist, path %s.", path.c_str());
}
