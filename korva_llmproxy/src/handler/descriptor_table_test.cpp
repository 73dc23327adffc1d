#include "handler/descriptor_table.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace korva::handler {
namespace {

// The size of this process's descriptor table, as the kernel reports it.
long TableSize() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("FDSize:", 0) == 0) return std::stol(line.substr(7));
  }
  return -1;
}

long OpenDescriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                       std::filesystem::directory_iterator());
}

TEST(DescriptorTableTest, TheTableIsGrownToTheLimitAndNothingIsLeftOpen) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const long expected = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 65536));
  const long open_before = OpenDescriptors();
  reserve_descriptor_table();
  EXPECT_GE(TableSize(), expected);
  EXPECT_EQ(OpenDescriptors(), open_before);
}

}  // namespace
}  // namespace korva::handler
