#include "log/FileLogger.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unzip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/LogUtils.h"
#include "support/FileFixtures.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMb = 1 << 20;

std::vector<std::string> EntryNames(const std::string& zip_path) {
  std::vector<std::string> names;
  unzFile zip = unzOpen64(zip_path.c_str());
  if (zip == nullptr) return names;
  for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
    char name[512] = {};
    unzGetCurrentFileInfo64(zip, nullptr, name, sizeof(name), nullptr, 0, nullptr, 0);
    names.push_back(name);
  }
  unzClose(zip);
  return names;
}

// The text of the archive's entries, as unzip gives it.
std::string ZipText(const std::string& zip_path) {
  std::string text;
  FILE* out = popen(("unzip -p '" + zip_path + "'").c_str(), "r");
  if (out == nullptr) return text;
  char chunk[65536];
  for (size_t got; (got = fread(chunk, 1, sizeof(chunk), out)) > 0;) text.append(chunk, got);
  pclose(out);
  return text;
}

bool UnzipAccepts(const std::string& path) {
  return std::system(("unzip -tq '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

// Whole seconds before one fixed moment, so that equal arguments give equal
// modification times.
void SetModifyTime(const std::string& path, int seconds_ago) {
  static const auto kNow = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now());
  fs::last_write_time(path, kNow - std::chrono::seconds(seconds_ago));
}

class FileLoggerTest : public ::testing::Test {
 protected:
  std::string Base() const { return dir_.Sub("app"); }
  std::string Live(int slot) const { return Base() + "_" + std::to_string(slot) + ".log"; }
  std::string Zip(int slot) const { return Base() + "_" + std::to_string(slot) + ".zip"; }

  // Writes twenty 1 MB lines, each its own batch: the file is then just past
  // the limit, and the next Write rotates it.
  static void FillPastLimit(FileLogger& sink) {
    const std::string block(kMb, 'x');
    for (int i = 0; i < 20; ++i) sink.Write(false, block.c_str());
  }

  TempDir dir_;
};

TEST_F(FileLoggerTest, BatchesUntilFlushSizeOrDestruction) {
  auto sink = std::make_unique<FileLogger>();
  ASSERT_EQ(sink->Init(Base(), 20, 1), 0);
  ASSERT_TRUE(fs::exists(Live(0)));
  sink->Write(false, "first");  // the first batch is due at once
  EXPECT_EQ(ReadFileBytes(Live(0)), "first\n");

  // 10240 bytes wait; one more goes out.
  sink->Write(false, std::string(10239, 'a').c_str());
  EXPECT_EQ(fs::file_size(Live(0)), 6u);
  sink->Write(false, "");
  EXPECT_EQ(fs::file_size(Live(0)), 6u + 10240u + 1u);

  sink->Write(false, "info");
  EXPECT_EQ(fs::file_size(Live(0)), 6u + 10241u);
  sink->Write(true, "warn");
  EXPECT_EQ(ReadFileBytes(Live(0)).substr(6u + 10241u), "info\nwarn\n");

  sink->Write(false, "last words");
  sink.reset();
  const std::string text = ReadFileBytes(Live(0));
  EXPECT_EQ(text.substr(text.size() - 11), "last words\n");
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(PermissionsOf(Live(0)), 0640);
}

TEST_F(FileLoggerTest, ALinkInPlaceOfTheLogFileIsNotWrittenThrough) {
  const std::string elsewhere = dir_.Sub("elsewhere");
  WriteFileBytes(elsewhere, "untouched");
  chmod(elsewhere.c_str(), 0600);
  ASSERT_EQ(symlink(elsewhere.c_str(), Live(0).c_str()), 0);
  {
    FileLogger sink;
    sink.Init(Base(), 20, 1);
    sink.Write(true, "line");
  }
  EXPECT_EQ(ReadFileBytes(elsewhere), "untouched");
  EXPECT_EQ(PermissionsOf(elsewhere), 0600);
}

TEST_F(FileLoggerTest, SlotsAlternateThroughArchives) {
  FileLogger sink;
  // Clamped to a 20 MB limit (a 5 MB one would rotate inside FillPastLimit)
  // and one backup.
  ASSERT_EQ(sink.Init(Base(), 5, 0), 0);

  const std::vector<int> live_after = {1, 0, 1};
  for (size_t round = 0; round < live_after.size(); ++round) {
    FillPastLimit(sink);
    sink.Write(true, ("round " + std::to_string(round)).c_str());
    sink.WaitForArchives();
    const int live = live_after[round];
    const int archived = 1 - live;
    EXPECT_TRUE(fs::exists(Zip(archived))) << round;
    EXPECT_FALSE(fs::exists(Live(archived))) << round;
    EXPECT_EQ(EntryNames(Zip(archived)), std::vector<std::string>{"app_" +
                                                                  std::to_string(archived) + ".log"});
    EXPECT_EQ(PermissionsOf(Zip(archived)), 0440);
    // The new file starts with the lines of the Write that rotated.
    EXPECT_TRUE(ReadFileBytes(Live(live)) == "round " + std::to_string(round) + "\n") << round;
  }
  EXPECT_TRUE(UnzipAccepts(Zip(0)));
  EXPECT_TRUE(UnzipAccepts(Zip(1)));
  EXPECT_EQ(FolderEntries(dir_.path()),
            (std::vector<std::string>{"app_0.zip", "app_1.log", "app_1.zip"}));
}

TEST_F(FileLoggerTest, RestartContinuesTheNewestSlot) {
  WriteFileBytes(Live(0), "old\n");
  WriteFileBytes(Live(2), "newer\n");
  SetModifyTime(Live(0), 100);
  SetModifyTime(Live(2), 10);
  {
    FileLogger sink;
    ASSERT_EQ(sink.Init(Base(), 20, 4), 0);
    sink.Write(true, "continued");
    EXPECT_EQ(ReadFileBytes(Live(2)), "newer\ncontinued\n");
    FillPastLimit(sink);
    sink.Write(true, "next slot");
    sink.WaitForArchives();
    EXPECT_TRUE(fs::exists(Zip(2)));
    EXPECT_EQ(ReadFileBytes(Live(3)), "next slot\n");
  }
  EXPECT_EQ(ReadFileBytes(Live(0)), "old\n");

  // Equal times: the higher slot wins. Backup counts are clamped to 1..5.
  WriteFileBytes(Live(1), "");
  WriteFileBytes(Live(5), "");
  WriteFileBytes(Live(6), "");
  for (int slot : {0, 1, 3, 5}) SetModifyTime(Live(slot), 50);
  SetModifyTime(Live(6), 1);
  struct Case {
    int backup_count;
    int continued;
  } cases[] = {{0, 1}, {9, 5}, {4, 3}};
  for (const Case& c : cases) {
    FileLogger sink;
    ASSERT_EQ(sink.Init(Base(), 20, c.backup_count), 0);
    sink.Write(true, "mark");
    const std::string text = ReadFileBytes(Live(c.continued));
    EXPECT_EQ(text.substr(text.size() - 5), "mark\n") << c.backup_count;
    SetModifyTime(Live(c.continued), 50);
  }
}

TEST_F(FileLoggerTest, SecondInitKeepsTheBufferedLines) {
  FileLogger sink;
  ASSERT_EQ(sink.Init(Base(), 20, 1), 0);
  sink.Write(false, "first");
  sink.Write(false, "buffered");
  ASSERT_EQ(sink.Init(dir_.Sub("other"), 20, 1), 0);
  sink.Write(true, "moved");
  EXPECT_EQ(ReadFileBytes(Live(0)), "first\nbuffered\n");
  EXPECT_EQ(ReadFileBytes(dir_.Sub("other_0.log")), "moved\n");
}

TEST_F(FileLoggerTest, FailedOpenIsReportedAndRetried) {
  FileLogger sink;
  testing::internal::CaptureStdout();
  EXPECT_EQ(sink.Init(dir_.Sub("missing/app"), 20, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR] open filename failed: " + dir_.Sub("missing/app") + "_0.log error:2\n");

  // Once the folder exists, the next batch drops its lines and reopens.
  fs::create_directory(dir_.Sub("missing"));
  // The batch written next says how many lines were lost.
  sink.Write(true, "dropped");
  sink.Write(true, "kept");
  const std::string kept =
      "[log] 1 line(s) lost: the log file could not be written (no log file open)\nkept\n";
  EXPECT_EQ(ReadFileBytes(dir_.Sub("missing/app_0.log")), kept);

  sink.Close();
  sink.Write(true, "lost while closed");
  sink.Write(true, "reopened");
  EXPECT_EQ(ReadFileBytes(dir_.Sub("missing/app_0.log")),
            kept + "[log] 1 line(s) lost: the log file could not be written (no log file "
                   "open)\nreopened\n");
}

// A write cut by a full disk (here the file size limit, which fails a
// write the same way): the next batch written starts on a fresh line and
// says how many lines were lost, once.
TEST_F(FileLoggerTest, AfterAFailedWriteALineSaysHowManyWereLost) {
  FileLogger sink;
  ASSERT_EQ(sink.Init(Base(), 20, 1), 0);
  sink.Write(true, "before");
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit tight = saved;
  tight.rlim_cur = 7 + 5;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  sink.Write(true, "this line is cut");
  sink.Write(true, "second lost");
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  sink.Write(true, "after");
  sink.Write(true, "and on");
  EXPECT_EQ(ReadFileBytes(Live(0)),
            "before\nthis \n[log] 2 line(s) lost: the log file could not be written (File too "
            "large)\nafter\nand on\n");
}

TEST_F(FileLoggerTest, FailedArchiveKeepsTheLiveFile) {
  // A folder of the archive's name that cannot be removed makes zipping fail.
  fs::create_directories(Zip(0) + "/held");
  FileLogger sink;
  ASSERT_EQ(sink.Init(Base(), 20, 1), 0);
  FillPastLimit(sink);
  sink.Write(true, "next");
  sink.WaitForArchives();
  EXPECT_GT(fs::file_size(Live(0)), static_cast<uintmax_t>(20 * kMb));
  EXPECT_TRUE(fs::is_directory(Zip(0)));
  EXPECT_EQ(ReadFileBytes(Live(1)), "next\n");
}

// Two threads write numbered 100 KB lines through three rotations with one
// backup: the archives are made beside the writers, and a slot's file is only
// started again once its earlier content is archived.
TEST_F(FileLoggerTest, ArchivingBesideTheWritersLosesNoLine) {
  FileLogger sink;
  ASSERT_EQ(sink.Init(Base(), 20, 1), 0);
  constexpr int kWriters = 2;
  constexpr int kLinesEach = 330;
  const std::string pad(100 * 1024, 'x');
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int n = 0; n < kLinesEach; ++n) {
        sink.Write(false, (std::to_string(w) + " " + std::to_string(n) + " " + pad).c_str());
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  sink.Write(true, "end");
  sink.WaitForArchives();

  // Files in the order they were written: slot 0 (its archive since
  // replaced), slot 1, slot 0 again, and slot 1, live.
  ASSERT_EQ(FolderEntries(dir_.path()),
            (std::vector<std::string>{"app_0.zip", "app_1.log", "app_1.zip"}));
  std::istringstream lines(ZipText(Zip(1)) + ZipText(Zip(0)) + ReadFileBytes(Live(1)));
  int next[kWriters] = {-1, -1};
  std::string line;
  while (std::getline(lines, line) && line != "end") {
    int writer = -1;
    int number = -1;
    char space = 0;
    std::istringstream fields(line);
    fields >> writer >> number >> std::noskipws >> space;
    ASSERT_TRUE(writer >= 0 && writer < kWriters && space == ' ') << line.substr(0, 40);
    std::string rest;
    std::getline(fields, rest);
    ASSERT_EQ(rest, pad) << writer << " " << number;
    // The first line seen of each writer is wherever the oldest kept file
    // begins; from there on none is missing.
    if (next[writer] >= 0) {
      ASSERT_EQ(number, next[writer]) << writer;
    }
    next[writer] = number + 1;
  }
  EXPECT_EQ(line, "end");
  EXPECT_EQ(next[0], kLinesEach);
  EXPECT_EQ(next[1], kLinesEach);
}

TEST(FileLoggerThroughLogUtils, TwentyOneMegabytesRotateIntoAnArchive) {
  TempDir dir;
  const std::string base = dir.Sub("korva");
  LogUtils* log = LogUtils::GetInstance();
  log->ResetForTesting();
  ASSERT_EQ(log->Init(base, KORVA_LOG_DEBUG, kLogOutputFile, 20, 1), 0);
  const std::string payload(1000, 'p');
  for (int i = 0; i < 21 * 1024; ++i) KLOG_INFO("line %d %s", i, payload.c_str());
  KLOG_WARN("after the limit");
  log->ResetForTesting();

  EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"korva_0.zip", "korva_1.log"}));
  EXPECT_EQ(EntryNames(base + "_0.zip"), std::vector<std::string>{"korva_0.log"});
  EXPECT_TRUE(UnzipAccepts(base + "_0.zip"));
  const std::string live = ReadFileBytes(base + "_1.log");
  EXPECT_NE(live.find("] after the limit\n"), std::string::npos);
}

}  // namespace

namespace {

// The sink's own file work logs through the same log: those lines join the
// buffer instead of waiting for the lock the sink holds.
TEST(FileLoggerThroughLogUtils, LinesLoggedByTheSinkItselfAreKept) {
  TempDir dir;
  LogUtils* log = LogUtils::GetInstance();
  log->ResetForTesting();
  ASSERT_EQ(log->Init(dir.Sub("korva"), KORVA_LOG_DEBUG, kLogOutputFile, 20, 1), 0);
  log->SetFileMode("not octal");
  KLOG_WARN("still logging");
  log->ResetForTesting();
  const std::string text = ReadFileBytes(dir.Sub("korva_0.log"));
  EXPECT_NE(text.find("ChangeUnixFileMode invalid mode: not octal"), std::string::npos) << text;
  EXPECT_NE(text.find("] still logging\n"), std::string::npos) << text;
}

}  // namespace
