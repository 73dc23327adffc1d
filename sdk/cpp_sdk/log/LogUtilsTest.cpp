#include "log/LogUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/TimeUtils.h"
#include "korva/sdk/KorvaSdkConstants.h"
#include "support/ProgramRun.h"
#include "support/TempDir.h"

namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

struct SinkLine {
  bool flush;
  std::string line;
};

class RecordingSink : public IFileLogger {
 public:
  int Init(const std::string& base_path, int, int) override {
    init_paths.push_back(base_path);
    return 0;
  }
  void SetMaxFileSize(int) override {}
  void Write(bool flush, const char* line) override { lines.push_back({flush, line}); }
  void SetFileMode(const std::string&) override {}

  std::vector<std::string> init_paths;
  std::vector<SinkLine> lines;
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The message part of a formatted line: what follows "[<thread>] ".
std::string MessageOf(const std::string& line) {
  size_t pos = line.find("] ", line.find("] [") + 3);
  return pos == std::string::npos ? std::string() : line.substr(pos + 2);
}

class LogUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<RecordingSink>();
    log_->ResetForTesting(sink_);
  }
  void TearDown() override { log_->ResetForTesting(); }

  std::vector<std::string> Console(const std::function<void()>& body) {
    log_->FlushConsole();
    CaptureStdout();
    body();
    log_->FlushConsole();
    return SplitLines(GetCapturedStdout());
  }

  LogUtils* log_ = LogUtils::GetInstance();
  std::shared_ptr<RecordingSink> sink_;
};

TEST_F(LogUtilsTest, LineHasTimeStampLevelThreadAndMessage) {
  auto lines = Console([&] { KLOG_WARN("disk %s at %d%%", "sda", 97); });
  ASSERT_EQ(lines.size(), 1u);
  std::smatch m;
  std::regex form(R"(^\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})\.(\d{3})\]\[Warning\] \[(\d+)\] (.*)$)");
  ASSERT_TRUE(std::regex_match(lines[0], m, form)) << lines[0];
  EXPECT_EQ(m[3].str(), std::to_string(gettid()));
  EXPECT_EQ(m[4].str(), "disk sda at 97%");
}

TEST_F(LogUtilsTest, TheStampFollowsTheClockFromOneSecondToTheNext) {
  const auto dateTime = [](const std::string& line) {
    std::smatch m;
    std::regex form(R"(^\[([^.]+)\.\d{1,3}\].*$)");
    return std::regex_match(line, m, form) ? m[1].str() : std::string();
  };
  for (int round = 0; round < 2; ++round) {
    const std::string before = TimeUtils::FormatCurrentTime(false, TimeStampFormat);
    auto lines = Console([&] { KLOG_WARN("tick"); });
    const std::string after = TimeUtils::FormatCurrentTime(false, TimeStampFormat);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LE(before, dateTime(lines[0])) << lines[0];
    EXPECT_GE(after, dateTime(lines[0])) << lines[0];
    if (round == 1) break;
    // The next round logs in a later second on the same thread.
    const int64_t second = TimeUtils::GetCurrentTimeSec();
    for (int wait = 0; wait < 300 && TimeUtils::GetCurrentTimeSec() == second; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

TEST_F(LogUtilsTest, ControlBytesBecomeUnderscoresAndUtf8Stays) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\nb", "a_b"},
      {"a\r\nb", "a__b"},
      {"tab\there", "tab_here"},
      {"\x07\x08\x0b\x0c\x7f", "_____"},
      {"\x06 and \x0e stay", "\x06 and \x0e stay"},
      {"caf\xc3\xa9 \xe6\x97\xa5", "caf\xc3\xa9 \xe6\x97\xa5"},
  };
  for (const Case& c : cases) {
    auto lines = Console([&] { KLOG_INFO("%s", c.in.c_str()); });
    ASSERT_EQ(lines.size(), 1u) << c.in;
    EXPECT_EQ(MessageOf(lines[0]), c.out);
  }
}

TEST_F(LogUtilsTest, MessageIsCutAt8191CharactersWithAWarning) {
  std::string fits(8191, 'x');
  auto lines = Console([&] { KLOG_INFO("%s", fits.c_str()); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(MessageOf(lines[0]), fits);

  std::string too_long(8192, 'y');
  lines = Console([&] { KLOG_INFO("%s", too_long.c_str()); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::HasSubstr("[Warning]"));
  EXPECT_EQ(MessageOf(lines[0]), "[Logout]vsnprintf_s format string to buffer code: -1");
  EXPECT_EQ(MessageOf(lines[1]), std::string(8191, 'y'));
}

TEST_F(LogUtilsTest, CutMessageWithThresholdAboveWarningHasNoWarning) {
  log_->Init("unused", KORVA_LOG_ERROR, kLogOutputConsole, 20, 1);
  std::string too_long(9000, 'z');
  auto lines = Console([&] { KLOG_ERROR("%s", too_long.c_str()); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(MessageOf(lines[0]), std::string(8191, 'z'));
}

TEST_F(LogUtilsTest, ThresholdDecidesWhatIsWritten) {
  // Each row: threshold, then which of debug/info/info-flush/warn/error/force
  // produce a line.
  struct Case {
    int threshold;
    std::string written;  // letters of the operations that write
  } cases[] = {
      {KORVA_LOG_DEBUG, "diIwef"},
      {KORVA_LOG_INFO, "iIwef"},
      {KORVA_LOG_WARN, "wef"},
      {KORVA_LOG_ERROR, "ef"},
  };
  for (const Case& c : cases) {
    log_->Init("unused", c.threshold, kLogOutputConsole, 20, 1);
    auto lines = Console([&] {
      KLOG_DEBUG("d");
      KLOG_INFO("i");
      KLOG_INFO_FLUSH("I");
      KLOG_WARN("w");
      KLOG_ERROR("e");
      KLOG_FORCE("f");
    });
    std::string written;
    for (const auto& line : lines) written += MessageOf(line);
    EXPECT_EQ(written, c.written) << "threshold " << c.threshold;
  }
}

TEST_F(LogUtilsTest, LevelNamesAndFlushRequestsReachTheSink) {
  log_->Init("base", KORVA_LOG_DEBUG, kLogOutputFile, 20, 1);
  Console([&] {
    KLOG_DEBUG("d");
    KLOG_INFO("i");
    KLOG_INFO_FLUSH("I");
    KLOG_WARN("w");
    KLOG_ERROR("e");
    KLOG_FORCE("f");
  });
  struct Expect {
    const char* level;
    bool flush;
  } expected[] = {{"[Debug]", false}, {"[Info]", false},  {"[Info]", true},
                  {"[Warning]", true}, {"[Error]", true}, {"[Debug]", true}};
  ASSERT_EQ(sink_->lines.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_THAT(sink_->lines[i].line, ::testing::HasSubstr(expected[i].level)) << i;
    EXPECT_EQ(sink_->lines[i].flush, expected[i].flush) << i;
    EXPECT_EQ(sink_->lines[i].line.find('\n'), std::string::npos);
  }
}

TEST_F(LogUtilsTest, OutputModeSelectsConsoleSinkOrBoth) {
  struct Case {
    int mode;
    bool console;
    bool sink;
  } cases[] = {
      {kLogOutputFile, false, true},
      {kLogOutputConsole, true, false},
      {kLogOutputBoth, true, true},
      {7, true, true},
  };
  for (const Case& c : cases) {
    sink_->lines.clear();
    log_->Init("base", KORVA_LOG_DEBUG, c.mode, 20, 1);
    auto lines = Console([&] { KLOG_INFO("m"); });
    EXPECT_EQ(lines.size(), c.console ? 1u : 0u) << "mode " << c.mode;
    EXPECT_EQ(sink_->lines.size(), c.sink ? 1u : 0u) << "mode " << c.mode;
  }
}

TEST_F(LogUtilsTest, BeforeInitLinesGoToTheConsoleOnly) {
  auto lines = Console([&] { KLOG_DEBUG("early"); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(MessageOf(lines[0]), "early");
  EXPECT_TRUE(sink_->lines.empty());
}

TEST_F(LogUtilsTest, CallbackGetsTheBareCleanedMessageAndLevel) {
  std::vector<std::pair<std::string, KorvaLogLevel>> got;
  EXPECT_EQ(log_->SetLogCallback([&](char* message, KorvaLogLevel level) {
    got.emplace_back(message, level);
  }), 0);
  // A second callback is dropped.
  EXPECT_EQ(log_->SetLogCallback([&](char*, KorvaLogLevel) { FAIL() << "second callback"; }), 0);

  auto lines = Console([&] {
    KLOG_ERROR("bad\tvalue %d", 3);
    KLOG_DEBUG("quiet");
  });
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(sink_->lines.empty());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "bad_value 3");
  EXPECT_EQ(got[0].second, KORVA_LOG_ERROR);
  EXPECT_EQ(got[1].second, KORVA_LOG_DEBUG);

  EXPECT_EQ(log_->Init("base", KORVA_LOG_ERROR, kLogOutputBoth, 20, 1), -1);
  EXPECT_TRUE(sink_->init_paths.empty());
}

TEST_F(LogUtilsTest, InitReturnsTheSinkResult) {
  EXPECT_EQ(log_->Init("base", KORVA_LOG_INFO, kLogOutputFile, 20, 1), 0);
  ASSERT_EQ(sink_->init_paths.size(), 1u);
  EXPECT_EQ(sink_->init_paths[0], "base");
}

TEST_F(LogUtilsTest, AfterShutdownNothingIsWritten) {
  log_->Init("base", KORVA_LOG_DEBUG, kLogOutputBoth, 20, 1);
  log_->Shutdown();
  auto lines = Console([&] { KLOG_ERROR("late"); });
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(sink_->lines.empty());
}

TEST_F(LogUtilsTest, ShutdownWhileOtherThreadsLogLeavesTheirCallbackWhole) {
  for (int round = 0; round < 200; ++round) {
    log_->ResetForTesting(sink_);
    std::atomic<int> broken{0};
    const std::string expected(64, 'k');
    log_->SetLogCallback([expected, &broken](char*, KorvaLogLevel) {
      // The callback's own state must outlive every call in progress.
      if (expected != std::string(64, 'k')) ++broken;
    });
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int i = 0; i < 4; ++i) {
      loggers.emplace_back([&stop] {
        while (!stop) KLOG_INFO("busy");
      });
    }
    log_->Shutdown();
    stop = true;
    for (std::thread& logger : loggers) logger.join();
    EXPECT_EQ(broken.load(), 0) << round;
  }
}

// The main thread logs while its process exits, after its thread_local
// objects are gone: from an atexit handler and a static destructor, in a
// later second than its last line before. Run as it is and under memcheck,
// the program ends well and writes both lines with their stamp and thread.
void ExpectLinesAtExitWhole(const std::vector<std::string>& args) {
  const std::regex line(
      R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{1,3}\]\[Info\] \[(\d+)\] (.*))");
  const ProgramRun run = RunProgram(args);
  EXPECT_EQ(run.exit_code, 0) << args[0] << "\n" << run.output;
  std::vector<std::string> messages;
  std::vector<std::string> threads;
  for (const std::string& text : SplitLines(run.output)) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) continue;
    threads.push_back(m[1]);
    messages.push_back(m[2]);
  }
  EXPECT_THAT(messages, ::testing::ElementsAre("main is done", "logged by an atexit handler",
                                               "logged by a static destructor"))
      << args[0] << "\n" << run.output;
  EXPECT_THAT(threads, ::testing::Each(threads.empty() ? "" : threads[0])) << run.output;
}

TEST(LogAtExitTest, MainThreadLinesAtExitAreWhole) {
  ExpectLinesAtExitWhole({KORVA_LOG_AT_EXIT});
}

TEST(LogAtExitTest, MainThreadLinesAtExitAreWholeUnderMemcheck) {
  ExpectLinesAtExitWhole({KORVA_VALGRIND, "-q", "--error-exitcode=1", KORVA_LOG_AT_EXIT});
}

TEST(LogUtilsLevelWordTest, MapsWordsCaseSensitively) {
  struct Case {
    const char* word;
    int threshold;
  } cases[] = {{"debug", 0}, {"info", 1}, {"warn", 2},  {"error", 3},
               {"Debug", 1}, {"", 1},     {"warning", 1}, {"ERROR", 1}};
  for (const Case& c : cases) EXPECT_EQ(LogUtils::LevelFromWord(c.word), c.threshold) << c.word;
}

TEST_F(LogUtilsTest, InitLogDerivesThePathAndCreatesTheLogsFolder) {
  TempDir root;
  LogInitConfig config;
  config.level = "warn";
  config.max_file_size_mb = 20;
  config.backup_count = 1;
  Console([&] { EXPECT_EQ(log_->InitLog(config, "framework", root.path()), 0); });
  ASSERT_EQ(sink_->init_paths.size(), 1u);
  EXPECT_EQ(sink_->init_paths[0], root.path() + "/logs/framework");
  EXPECT_EQ(access((root.path() + "/logs").c_str(), F_OK), 0);
  auto lines = Console([&] { KLOG_INFO("below warn"); });
  EXPECT_EQ(lines.size(), 0u);

  // A configured base path replaces root and name, but the folder is still made.
  TempDir other;
  config.base_path = other.Sub("custom");
  log_->ResetForTesting(sink_);
  Console([&] { log_->InitLog(config, "framework", other.path()); });
  EXPECT_EQ(sink_->init_paths.back(), other.Sub("custom"));
  EXPECT_EQ(access((other.path() + "/logs").c_str(), F_OK), 0);
}

}  // namespace

TEST_F(LogUtilsTest, LogLongWritesNumberedPiecesOfAtMost8128Characters) {
  std::vector<std::pair<std::string, KorvaLogLevel>> got;
  log_->SetLogCallback(
      [&](char* message, KorvaLogLevel level) { got.emplace_back(message, level); });

  struct Case {
    size_t length;
    std::vector<std::string> lines;  // expected, from a text of 'a' .. 'z' repeated
  };
  auto text = [](size_t length) {
    std::string s(length, ' ');
    for (size_t i = 0; i < length; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
  };
  const std::string t20000 = text(20000);
  const std::vector<Case> cases = {
      {8128, {text(8128)}},
      {8129, {"[1/2] " + text(8129).substr(0, 8128), "[2/2] " + text(8129).substr(8128)}},
      {20000,
       {"[1/3] " + t20000.substr(0, 8128), "[2/3] " + t20000.substr(8128, 8128),
        "[3/3] " + t20000.substr(16256)}},
  };
  for (const Case& c : cases) {
    got.clear();
    const std::string message = text(c.length);
    log_->LogLong(KORVA_LOG_ERROR, __FILE__, __LINE__, __func__, "%s", message.c_str());
    ASSERT_EQ(got.size(), c.lines.size()) << c.length;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.lines[i]) << c.length << " line " << i;
      EXPECT_EQ(got[i].second, KORVA_LOG_ERROR);
    }
  }
  EXPECT_EQ(got.back().first.size(), 6u + 3744u);

  // Nothing for an empty message or a level below the threshold.
  got.clear();
  log_->LogLong(KORVA_LOG_INFO, __FILE__, __LINE__, __func__, "%s", "");
  log_->ResetForTesting(sink_);
  log_->Init("base", KORVA_LOG_WARN, kLogOutputFile, 20, 1);
  log_->LogLong(KORVA_LOG_INFO, __FILE__, __LINE__, __func__, "%s", "quiet");
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(sink_->lines.empty());
}

TEST_F(LogUtilsTest, LogLongFlushesWarningsAndErrorsOnly) {
  log_->Init("base", KORVA_LOG_DEBUG, kLogOutputFile, 20, 1);
  for (int level = KORVA_LOG_DEBUG; level <= KORVA_LOG_ERROR; ++level) {
    log_->LogLong(level, __FILE__, __LINE__, __func__, "level %d", level);
  }
  ASSERT_EQ(sink_->lines.size(), 4u);
  for (int level = KORVA_LOG_DEBUG; level <= KORVA_LOG_ERROR; ++level) {
    EXPECT_EQ(sink_->lines[level].flush, level >= KORVA_LOG_WARN);
    EXPECT_EQ(MessageOf(sink_->lines[level].line), "level " + std::to_string(level));
  }
}
