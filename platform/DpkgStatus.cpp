#include "platform/DpkgStatus.h"

#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace {

constexpr char kStatusFile[] = "/var/lib/dpkg/status";
constexpr char kInfoFolder[] = "/var/lib/dpkg/info/";

struct Cached {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{};
  std::shared_ptr<const DpkgPackages> packages;
};

bool SameFile(const Cached& cached, const std::string& path, const struct stat& info) {
  return cached.packages && cached.path == path && cached.device == info.st_dev &&
         cached.inode == info.st_ino && cached.size == info.st_size &&
         cached.modified.tv_sec == info.st_mtim.tv_sec &&
         cached.modified.tv_nsec == info.st_mtim.tv_nsec;
}

std::string InstallDate(const std::string& root, const std::string& name,
                        const std::string& architecture) {
  struct stat info;
  const std::string folder = root + kInfoFolder;
  if (stat((folder + name + ".list").c_str(), &info) != 0 &&
      stat((folder + name + ":" + architecture + ".list").c_str(), &info) != 0) {
    return "";
  }
  struct tm local;
  if (localtime_r(&info.st_mtim.tv_sec, &local) == nullptr) return "";
  char date[16];
  strftime(date, sizeof(date), "%Y%m%d", &local);
  return date;
}

// The fields of one paragraph that the packages need.
struct Paragraph {
  std::string package, status, version, maintainer, installed_size, architecture;

  void Set(const std::string& field, const std::string& value) {
    if (field == "Package") package = value;
    else if (field == "Status") status = value;
    else if (field == "Version") version = value;
    else if (field == "Maintainer") maintainer = value;
    else if (field == "Installed-Size") installed_size = value;
    else if (field == "Architecture") architecture = value;
  }
  bool Installed() const {
    const std::string word = " installed";
    return !package.empty() && status.size() >= word.size() &&
           status.compare(status.size() - word.size(), word.size(), word) == 0;
  }
};

uint32_t SizeKib(const std::string& text) {
  uint64_t size = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    size = size * 10 + static_cast<uint64_t>(c - '0');
    if (size > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(size);
}

}  // namespace

const DpkgPackage* DpkgPackages::Find(const std::string& key) const {
  const auto found = by_key.find(key);
  return found != by_key.end() ? &list[found->second] : nullptr;
}

DpkgPackages DpkgStatus::Parse(const std::string& text, const std::string& root) {
  DpkgPackages packages;
  auto finish = [&](Paragraph& paragraph) {
    if (paragraph.Installed()) {
      DpkgPackage package;
      package.name = paragraph.package;
      package.key = packages.by_key.count(package.name) == 0
                        ? package.name
                        : package.name + ":" + paragraph.architecture;
      package.version = paragraph.version;
      package.maintainer = paragraph.maintainer;
      package.installed_size_kib = SizeKib(paragraph.installed_size);
      package.install_date = InstallDate(root, paragraph.package, paragraph.architecture);
      packages.by_key.emplace(package.key, packages.list.size());
      packages.list.push_back(std::move(package));
    }
    paragraph = Paragraph();
  };
  Paragraph paragraph;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      finish(paragraph);
      continue;
    }
    // Continuation lines belong to multi-line fields none of ours is.
    if (line[0] == ' ' || line[0] == '\t') continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t value = line.find_first_not_of(" \t", colon + 1);
    paragraph.Set(line.substr(0, colon),
                  value == std::string::npos ? std::string() : line.substr(value));
  }
  finish(paragraph);
  return packages;
}

std::shared_ptr<const DpkgPackages> DpkgStatus::Installed(const std::string& root) {
  static std::mutex mutex;
  static Cached cached;
  const std::string path = root + kStatusFile;
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::make_shared<const DpkgPackages>();
  }
  std::lock_guard<std::mutex> lock(mutex);
  if (SameFile(cached, path, info)) return cached.packages;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::make_shared<const DpkgPackages>();
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  cached.path = path;
  cached.device = info.st_dev;
  cached.inode = info.st_ino;
  cached.size = info.st_size;
  cached.modified = info.st_mtim;
  cached.packages = std::make_shared<const DpkgPackages>(Parse(text, root));
  return cached.packages;
}
