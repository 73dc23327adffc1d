#include "common/MemoryControlUtils.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

#include "support/LogCapture.h"

namespace {

long ResidentPages() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident;
}

// 256 MiB of small blocks freed below one block that stays allocated, so
// that free cannot give the heap's top back by itself.
TEST(MemoryControlUtilsTest, FreedHeapPagesGoBackToTheSystem) {
  LogCapture log;
  std::vector<char*> blocks;
  constexpr size_t kBlock = 1024;
  for (size_t i = 0; i < (size_t{256} << 20) / kBlock; ++i) {
    char* block = new char[kBlock];
    block[0] = 1;
    block[kBlock - 1] = 1;
    blocks.push_back(block);
  }
  std::unique_ptr<char[]> stays(new char[kBlock]);
  stays[0] = 1;
  for (char* block : blocks) delete[] block;

  long before = ResidentPages();
  EXPECT_TRUE(MemoryControlUtils::SetMemoryWorkingSetSize(static_cast<size_t>(-1),
                                                          static_cast<size_t>(-1)));
  EXPECT_LT(ResidentPages(), before);
  EXPECT_TRUE(log.Has(KORVA_LOG_INFO, "Memory Control Successfully!")) << log.Dump();
}

}  // namespace
