#include "file/PersistenceService.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>

#include "korva/sdk/KorvaSdkConstants.h"
#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

class PersistenceServiceTest : public ::testing::Test {
 protected:
  TempDir dir_;
  LogCapture log_;
  const std::string conf_ = dir_.Sub("conf");
  const std::string port_file_ = conf_ + IpcPortConfPath;
};

const std::string kPortText = R"({"ipcListenPort":58299})";

}  // namespace

TEST_F(PersistenceServiceTest, NothingHappensBeforeInit) {
  FilePersistence store(conf_, IpcPortConfPath);
  std::string content = "untouched";
  EXPECT_EQ(store.Save(kPortText, ""), 1);
  EXPECT_EQ(store.Load("", content), 1);
  EXPECT_EQ(content, "untouched");
  EXPECT_EQ(PermissionsOf(conf_), -1);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PersistenceServiceTest, SaveAndLoadThePortText) {
  FilePersistence writer(conf_, IpcPortConfPath);
  EXPECT_EQ(writer.Init(), 0);
  EXPECT_EQ(PermissionsOf(conf_), 0750);
  EXPECT_EQ(writer.Save(kPortText, "644"), 0);
  EXPECT_EQ(ReadFileBytes(port_file_), kPortText);
  EXPECT_EQ(PermissionsOf(port_file_), 0644);

  FilePersistence reader(conf_, IpcPortConfPath);
  reader.Init();
  std::string content = "replaced";
  EXPECT_EQ(reader.Load("ignored", content), 2);
  EXPECT_EQ(content, kPortText);
  EXPECT_TRUE(log_.Has(KORVA_LOG_DEBUG, "FilePersistence get command successfully"));

  // Texts come back byte for byte, line ends included.
  EXPECT_EQ(writer.Save("a\nb\r\nc", ""), 0);
  EXPECT_EQ(ReadFileBytes(port_file_), "a\nb\r\nc");
  EXPECT_EQ(reader.Load("", content), 2);
  EXPECT_EQ(content, "a\nb\r\nc");
  EXPECT_EQ(FolderEntries(conf_), std::vector<std::string>{"ipcportconf.ini"});
}

TEST_F(PersistenceServiceTest, ModeTextAppliesToNewFilesOnly) {
  struct Case {
    std::string mode;
    int expected;
  } cases[] = {{"", 0640}, {"644", 0644}, {"777", 0755}, {"600", 0600}};
  for (const Case& c : cases) {
    TempDir dir;
    FilePersistence store(dir.path(), "/f");
    store.Init();
    ASSERT_EQ(store.Save("x", c.mode), 0);
    EXPECT_EQ(PermissionsOf(dir.Sub("f")), c.expected) << c.mode;
  }

  FilePersistence store(conf_, IpcPortConfPath);
  store.Init();
  WriteFileBytes(port_file_, "old");
  chmod(port_file_.c_str(), 0600);
  ASSERT_EQ(store.Save(kPortText, "644"), 0);
  EXPECT_EQ(PermissionsOf(port_file_), 0600);
}

TEST_F(PersistenceServiceTest, MissingAndEmptyFilesLoadAsNothing) {
  FilePersistence store(conf_, IpcPortConfPath);
  store.Init();
  std::string content = "untouched";
  EXPECT_EQ(store.Load("", content), 0);
  EXPECT_EQ(content, "untouched");
  // Not written yet: no fault.
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "FilePersistence can't open file"));
  EXPECT_FALSE(log_.Has(KORVA_LOG_ERROR, "FilePersistence can't open file"));

  WriteFileBytes(port_file_, "");
  EXPECT_EQ(store.Load("", content), 0);
  EXPECT_EQ(content, "");
  EXPECT_TRUE(log_.Has(KORVA_LOG_INFO, "File(" + port_file_ + ") content is empty."));
}

TEST_F(PersistenceServiceTest, PathIsFolderAndNameJoinedAsTheyAre) {
  FilePersistence store(conf_, "a.ini");
  store.Init();
  ASSERT_EQ(store.Save("x", ""), 0);
  EXPECT_EQ(ReadFileBytes(dir_.Sub("confa.ini")), "x");

  store.SetPath(conf_ + "/", "b.ini");
  ASSERT_EQ(store.Save("y", ""), 0);
  EXPECT_EQ(ReadFileBytes(conf_ + "/b.ini"), "y");
}

TEST_F(PersistenceServiceTest, InitSucceedsEvenWhenTheFolderCannotBeMade) {
  WriteFileBytes(dir_.Sub("file"), "x");
  FilePersistence store(dir_.Sub("file/conf"), IpcPortConfPath);
  EXPECT_EQ(store.Init(), 0);
  EXPECT_EQ(store.Save(kPortText, ""), 1);
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "FilePersistence file not found"));

  FilePersistence deep(dir_.Sub("x/y/z"), IpcPortConfPath);
  EXPECT_EQ(deep.Init(), 0);
  EXPECT_EQ(PermissionsOf(dir_.Sub("x/y/z")), 0750);
}

// A reader running beside a writer sees one whole text or the other, never a
// cut or empty file, and the writer leaves no temporary file behind.
TEST_F(PersistenceServiceTest, ConcurrentLoadNeverSeesAPartialSave) {
  const std::string long_text(256 * 1024, 'L');
  const std::string short_text = kPortText;
  {
    FilePersistence first(conf_, IpcPortConfPath);
    first.Init();
    ASSERT_EQ(first.Save(long_text, ""), 0);
  }

  std::atomic<bool> done{false};
  std::atomic<int> bad_loads{0};
  std::atomic<int> loads{0};
  std::thread reader([&] {
    while (!done.load()) {
      FilePersistence store(conf_, IpcPortConfPath);
      store.Init();
      std::string content;
      const int result = store.Load("", content);
      if (result != 2 || (content != long_text && content != short_text)) ++bad_loads;
      ++loads;
    }
  });
  for (int i = 0; i < 400; ++i) {
    FilePersistence store(conf_, IpcPortConfPath);
    store.Init();
    ASSERT_EQ(store.Save(i % 2 == 0 ? short_text : long_text, ""), 0);
  }
  // Let the reader overlap at least a few saves' worth of loads.
  while (loads.load() < 50) std::this_thread::yield();
  done = true;
  reader.join();

  EXPECT_EQ(bad_loads.load(), 0);
  EXPECT_EQ(FolderEntries(conf_), std::vector<std::string>{"ipcportconf.ini"});
}
