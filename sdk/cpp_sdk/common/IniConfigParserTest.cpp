#include "common/IniConfigParser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "support/TempDir.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class IniConfigParserTest : public ::testing::Test {
 protected:
  std::string File(const std::string& text) {
    std::string path = dir_.Sub("config.ini");
    WriteAll(path, text);
    return path;
  }

  TempDir dir_;
  IniConfigParser parser_;
};

TEST_F(IniConfigParserTest, ReadingRules) {
  struct Case {
    const char* name;
    std::string file;
    std::string section;
    std::string key;
    bool ok;
    std::string value_or_error;
  };
  std::vector<Case> cases = {
      {"blanks and a comment", "[S]\nk = v ;note\n", "S", "k", true, "v"},
      {"split at the first =", "[S]\nk=a=b\n", "S", "k", true, "a=b"},
      {"; right after =", "[S]\nk=;rest\n", "S", "k", true, ""},
      {"; before = belongs to the key", "[S]\na;b=v\n", "S", "a;b", true, "v"},
      {"empty key", "[S]\n=v\n", "S", "", true, "v"},
      {"blanks inside the brackets", "[ S ]\nk=v\n", "S", "k", false,
       "Get value failed, no section name(S)"},
      {"text after ] up to ;", "[S] junk ;c\nk=v\n", "S", "k", true, "v"},
      {"header without ]", "[S\nk=v\n", "S", "k", false, "Section name([S) is error, there is no ']'"},
      {"indented header in a section", "[S]\n  [T]\n", "S", "k", false,
       "Key value line(  [T]) is error, there is no '='"},
      {"indented comment with =", "[S]\n ;x=1\n", "S", ";x", true, "1"},
      {"lines before the first header", "junk\n[S]\nk=v\n", "S", "k", true, "v"},
      {"a second header of one name", "[S]\na=1\n[S]\nb=2\n", "S", "a", false,
       "Get failed section name(S), item name(a), no key value"},
      {"the later key wins", "[S]\nk=1\nk=2\n", "S", "k", true, "2"},
      {"missing key", "[S]\nk=v\n", "S", "x", false,
       "Get failed section name(S), item name(x), no key value"},
      {"CR LF", "[S]\r\nk=v\r\n", "S", "k", true, "v"},
      {"byte-order mark", "\xEF\xBB\xBF[S]\nk=v\n", "S", "k", true, "v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string value;
    std::string error;
    EXPECT_EQ(parser_.GetValue(File(c.file), c.section, c.key, value, error), c.ok);
    EXPECT_EQ(c.ok ? value : error, c.value_or_error);
  }
}

TEST_F(IniConfigParserTest, MissingFile) {
  std::string path = dir_.Sub("none.ini");
  std::string value;
  std::string error;
  EXPECT_FALSE(parser_.GetValue(path, "S", "k", value, error));
  EXPECT_EQ(error, "Get value failed, no section name(S)");
  error.clear();
  EXPECT_TRUE(parser_.DeleteItem(path, "S", "k", error));
  EXPECT_EQ(error, "Check file failed.");
  EXPECT_TRUE(parser_.SetValue(path, "S", "k", "v", error));
  EXPECT_EQ(ReadAll(path), "[S]\nk=v\n");
}

TEST_F(IniConfigParserTest, RewriteKeepsOrderCommentsAndNoCr) {
  std::string path = File(
      ";top\r\n[B] ;b\r\nz = 1 ;one\r\n;about y\r\ny=2\r\n[A]\r\nx=3\r\n;trailing\r\n");
  std::string error;
  ASSERT_TRUE(parser_.SetValue(path, "B", "z", "9", error));
  ASSERT_TRUE(parser_.SetValue(path, "C", "w", "4", error));
  ASSERT_TRUE(parser_.DeleteItem(path, "A", "x", error));
  EXPECT_EQ(ReadAll(path), ";top\n[B];b\nz=9;one\n;about y\ny=2\n[A]\n[C]\nw=4\n");

  IniItemMap items;
  ASSERT_TRUE(parser_.GetSectionValues(path, "B", items, error));
  ASSERT_EQ(items.items().size(), 2u);
  EXPECT_EQ(items.items()[1].comments, std::vector<std::string>{";about y"});
}

TEST_F(IniConfigParserTest, AFailedWriteAnswersFalse) {
  std::string error;
  EXPECT_FALSE(parser_.SetValue(dir_.Sub("missing/config.ini"), "S", "k", "v", error));
  EXPECT_EQ(error, "Write file(" + dir_.Sub("missing/config.ini") + ") failed");

  // A read-only folder and file stop only a process without root's rights.
  if (geteuid() != 0) {
    std::string path = File("[S]\nk=v\n");
    ASSERT_EQ(chmod(path.c_str(), 0400), 0);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0500), 0);
    EXPECT_FALSE(parser_.SetValue(path, "S", "k", "w", error));
    EXPECT_FALSE(parser_.DeleteItem(path, "S", "k", error));
    chmod(dir_.path().c_str(), 0700);
    EXPECT_EQ(ReadAll(path), "[S]\nk=v\n");
  }
}

TEST_F(IniConfigParserTest, ThreadsReadAndWriteOneFileConsistently) {
  std::string path = File("[S]\nk=0\n");
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      IniConfigParser parser;
      for (int i = 0; i < 20; ++i) {
        std::string value;
        std::string error;
        EXPECT_TRUE(parser.GetValue(path, "S", "k", value, error)) << error;
        EXPECT_TRUE(parser.SetValue(path, "S", "t" + std::to_string(t), std::to_string(i), error));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::string error;
  IniItemMap items;
  ASSERT_TRUE(parser_.GetSectionValues(path, "S", items, error));
  EXPECT_EQ(items.items().size(), 17u);
  for (int t = 0; t < 16; ++t) EXPECT_EQ(items.Find("t" + std::to_string(t))->value, "19");
}

}  // namespace
