#include "vundoFlt/TagRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/AtomicFile.h"

namespace {

constexpr char kFile[] = "vundo-tag-interfaces";

// One line an entry, its fields separated by tabs:
//   netns  device  inode  name  ifindex  gso_max_segs-before  created-qdisc
std::string Line(const TagRecord::Entry& e) {
  std::ostringstream line;
  line << e.netns << '\t' << e.netnsDevice << '\t' << e.netnsInode << '\t' << e.name << '\t'
       << e.ifindex << '\t' << e.gsoSegmentsBefore << '\t' << (e.createdQdisc ? 1 : 0) << '\n';
  return line.str();
}

bool Parse(const std::string& line, TagRecord::Entry* e) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  if (fields.size() != 7 || fields[3].empty()) return false;
  try {
    e->netns = fields[0];
    e->netnsDevice = std::stoull(fields[1]);
    e->netnsInode = std::stoull(fields[2]);
    e->name = fields[3];
    e->ifindex = std::stoi(fields[4]);
    e->gsoSegmentsBefore = static_cast<uint32_t>(std::stoul(fields[5]));
    e->createdQdisc = fields[6] == "1";
  } catch (const std::exception&) {
    return false;
  }
  return e->ifindex > 0;
}

}  // namespace

std::unique_ptr<TagRecord> TagRecord::Open(const std::string& folder, std::string* error) {
  if (folder.empty()) {
    *error = "no run folder for the record of the tag interfaces";
    return nullptr;
  }
  const std::string path = folder + "/" + kFile;
  ScopedFd lock(open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock.valid()) {
    *error = "cannot open " + path + ".lock: " + std::strerror(errno);
    return nullptr;
  }
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? "another vundoDrv runs with the run folder " + folder
                                  : "cannot lock " + path + ".lock: " + std::strerror(errno);
    return nullptr;
  }
  std::vector<Entry> left;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    Entry entry;
    if (Parse(line, &entry)) left.push_back(entry);
  }
  return std::unique_ptr<TagRecord>(new TagRecord(std::move(lock), path, std::move(left)));
}

bool TagRecord::Save(const std::vector<Entry>& entries) {
  std::string content;
  for (const Entry& entry : entries) {
    // A namespace file or name with a separator in it cannot be listed.
    if (entry.netns.find_first_of("\t\n") != std::string::npos ||
        entry.name.find_first_of("\t\n") != std::string::npos) {
      continue;
    }
    content += Line(entry);
  }
  return AtomicFile::ReplaceWithMode(path_, content, 0600, AtomicFile::kDefaultGroup);
}

bool TagRecord::NamespaceIdentity(const std::string& netns, uint64_t* device, uint64_t* inode) {
  struct stat st;
  if (stat(netns.empty() ? "/proc/thread-self/ns/net" : netns.c_str(), &st) != 0) return false;
  *device = st.st_dev;
  *inode = st.st_ino;
  return true;
}
