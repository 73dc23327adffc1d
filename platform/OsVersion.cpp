#include "platform/OsVersion.h"

#include <fstream>

#include "platform/OsRelease.h"

namespace {

// The leading decimal number of `text` from `at`, and where it ended.
uint32_t NumberAt(const std::string& text, size_t& at) {
  uint32_t number = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    number = number * 10 + static_cast<uint32_t>(text[at] - '0');
  }
  return number;
}

}  // namespace

std::optional<OsVersion> OsVersion::Read(const std::string& root) {
  std::optional<OsRelease> release = OsRelease::Read(root);
  if (!release) return std::nullopt;
  OsVersion facts;
  facts.vendor = release->Get("ID").value_or("linux");
  facts.name = release->Get("NAME").value_or("Linux");
  facts.version = release->Get("VERSION_ID").value_or("");
  size_t at = 0;
  facts.major = NumberAt(facts.version, at);
  if (at < facts.version.size() && facts.version[at] == '.') {
    ++at;
    facts.minor = NumberAt(facts.version, at);
  }
  std::ifstream kernel(root + "/proc/sys/kernel/osrelease");
  std::getline(kernel, facts.kernel_release);
  return facts;
}
