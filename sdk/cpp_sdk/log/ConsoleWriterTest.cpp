#include "log/ConsoleWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/ScopedFd.h"
#include "support/Eventually.h"
#include "support/ThreadCount.h"

namespace {

class ConsoleWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    read_end_.Reset(ends[0]);
    write_end_.Reset(ends[1]);
  }

  // Everything the pipe holds now.
  std::string Drain() {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(read_end_.get(), buffer, sizeof(buffer))) > 0;) {
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }

  void Write(ConsoleWriter& writer, const std::string& line, bool flush = false) {
    writer.Write(line.data(), line.size(), flush);
  }

  ScopedFd read_end_;
  ScopedFd write_end_;
};

TEST_F(ConsoleWriterTest, LinesLeaveInOrderAndAFlushingLineTakesTheWaitingOnesAlong) {
  ConsoleWriter writer(write_end_.get());
  for (int round = 0; round < 50; ++round) {
    std::string expected;
    for (int i = 0; i < 20; ++i) {
      const std::string line = std::to_string(round) + "." + std::to_string(i) + "\n";
      Write(writer, line);
      expected += line;
    }
    Write(writer, "flush\n", true);
    EXPECT_EQ(Drain(), expected + "flush\n") << round;
  }
}

TEST_F(ConsoleWriterTest, StopWritesWhatWaitsAndLaterLinesGoAtOnce) {
  ConsoleWriter writer(write_end_.get());
  Write(writer, "a\n");
  Write(writer, "b\n");
  // The thread counts of other tests leave the writer out by this name.
  EXPECT_STREQ(ConsoleWriter::kWriterThreadName, kLogWriterThreadName);
  writer.Stop();
  EXPECT_EQ(Drain(), "a\nb\n");
  Write(writer, "c\n");
  EXPECT_EQ(Drain(), "c\n");
}

// Nobody reads the pipe while several pipes' worth of lines are logged:
// the writer thread waits for the reader, the logging calls do not, and
// once the reader catches up every line arrives in order.
TEST_F(ConsoleWriterTest, AReaderThatFallsBehindHoldsUpNoLoggingCall) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  ScopedFd read_end(ends[0]);
  ScopedFd write_end(ends[1]);
  ASSERT_EQ(fcntl(read_end.get(), F_SETFL, O_NONBLOCK), 0);
  ConsoleWriter writer(write_end.get());
  std::string expected;
  for (int i = 0; i < 40000; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    Write(writer, line);
    expected += line;
  }
  std::string text;
  EXPECT_TRUE(Eventually([&] {
    char buffer[65536];
    for (ssize_t got; (got = read(read_end.get(), buffer, sizeof(buffer))) > 0;) {
      text.append(buffer, static_cast<size_t>(got));
    }
    return text.size() >= expected.size();
  }));
  EXPECT_EQ(text, expected);
}

// The parent's waiting line is written once, by the parent; the child,
// forked while the writer thread runs, writes its own at once.
TEST_F(ConsoleWriterTest, AForkedChildWritesItsOwnLinesOnly) {
  ConsoleWriter writer(write_end_.get());
  Write(writer, "first\n");
  for (int i = 0; i < 100; ++i) Write(writer, "parent\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Write(writer, "child\n");
    writer.Flush();
    writer.Stop();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  writer.Flush();
  const std::string text = Drain();
  size_t parents = 0;
  for (size_t at = 0; (at = text.find("parent\n", at)) != std::string::npos; at += 7) ++parents;
  EXPECT_EQ(parents, 100u);
  EXPECT_NE(text.find("child\n"), std::string::npos);
  EXPECT_EQ(text.rfind("first\n", 0), 0u);
}

}  // namespace
