#include "watchkin/AgentRuleFile.h"

#include <fstream>
#include <iterator>

#include "platform/RuntimeFolders.h"

namespace {

bool SameStamp(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

std::unique_ptr<AgentRuleFile> AgentRuleFile::Open(const std::string& path) {
  if (path.empty()) {
    std::unique_ptr<AgentRuleFile> file(new AgentRuleFile(DefaultPath()));
    file->Read();
    return file;
  }
  std::unique_ptr<AgentRuleFile> file(new AgentRuleFile(path));
  if (!file->Read()) return nullptr;
  return file;
}

std::string AgentRuleFile::DefaultPath() {
  return RuntimeFolders::StateDir() + "/watchkin/agents.conf";
}

const AgentRules& AgentRuleFile::Current() {
  struct stat now {};
  if (stat(path_.c_str(), &now) == 0 && !SameStamp(now, stamp_)) Read();
  return rules_;
}

bool AgentRuleFile::Read() {
  struct stat before {};
  if (stat(path_.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) return false;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return false;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  rules_ = AgentRules::Parse(text);
  stamp_ = before;
  return true;
}
