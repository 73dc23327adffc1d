#include "vundoFlt/TagRecord.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

TagRecord::Entry Sample(const std::string& netns, const std::string& name, int ifindex) {
  TagRecord::Entry entry;
  entry.netns = netns;
  entry.netnsDevice = 4;
  entry.netnsInode = 4026532000;
  entry.name = name;
  entry.ifindex = ifindex;
  entry.gsoSegmentsBefore = 65535;
  entry.createdQdisc = true;
  return entry;
}

void ExpectSame(const TagRecord::Entry& a, const TagRecord::Entry& b) {
  EXPECT_EQ(a.netns, b.netns);
  EXPECT_EQ(a.netnsDevice, b.netnsDevice);
  EXPECT_EQ(a.netnsInode, b.netnsInode);
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.ifindex, b.ifindex);
  EXPECT_EQ(a.gsoSegmentsBefore, b.gsoSegmentsBefore);
  EXPECT_EQ(a.createdQdisc, b.createdQdisc);
}

// What one daemon saved and did not clear is what the next one finds left;
// while one holds the record, a second cannot open it.
TEST(TagRecordTest, TheNextOpenFindsWhatTheLastSavedAndOnlyOneHoldsIt) {
  TempDir run;
  std::string error;
  const std::vector<TagRecord::Entry> saved = {Sample("", "eth9", 3),
                                               Sample("/run/netns/x", "ve", 12)};
  {
    std::unique_ptr<TagRecord> first = TagRecord::Open(run.path(), &error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_TRUE(first->left().empty());
    ASSERT_TRUE(first->Save(saved));
    EXPECT_EQ(TagRecord::Open(run.path(), &error), nullptr);
    EXPECT_EQ(error, "another vundoDrv runs with the run folder " + run.path());
  }
  std::unique_ptr<TagRecord> next = TagRecord::Open(run.path(), &error);
  ASSERT_NE(next, nullptr) << error;
  ASSERT_EQ(next->left().size(), saved.size());
  for (size_t i = 0; i < saved.size(); ++i) ExpectSame(next->left()[i], saved[i]);
  ASSERT_TRUE(next->Save({}));
  next.reset();
  EXPECT_TRUE(TagRecord::Open(run.path(), &error)->left().empty());
}

// Lines that do not hold a whole entry are passed over; names with a
// separator are not written.
TEST(TagRecordTest, BrokenLinesAndUnlistableNamesAreLeftOut) {
  TempDir run;
  std::ofstream(run.Sub("vundo-tag-interfaces"))
      << "\t1\t2\tve\t7\t65535\t0\n"
      << "cut\t1\t2\tve\n"
      << "\t1\t2\t\t7\t65535\t0\n"
      << "\tx\t2\tve\t7\t65535\t0\n"
      << "\t1\t2\tve\t0\t65535\t0\n";
  std::string error;
  std::unique_ptr<TagRecord> record = TagRecord::Open(run.path(), &error);
  ASSERT_NE(record, nullptr) << error;
  ASSERT_EQ(record->left().size(), 1u);
  EXPECT_EQ(record->left()[0].name, "ve");
  EXPECT_EQ(record->left()[0].ifindex, 7);
  EXPECT_FALSE(record->left()[0].createdQdisc);

  ASSERT_TRUE(record->Save({Sample("/run/netns/a\tb", "ve", 2), Sample("", "e\n1", 3),
                            Sample("", "ok0", 4)}));
  record.reset();
  record = TagRecord::Open(run.path(), &error);
  ASSERT_EQ(record->left().size(), 1u);
  EXPECT_EQ(record->left()[0].name, "ok0");
}

}  // namespace
