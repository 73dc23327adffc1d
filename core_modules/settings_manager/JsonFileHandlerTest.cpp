#include "settings_manager/JsonFileHandler.h"

#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/FileFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace korva {
namespace {

namespace fs = std::filesystem;

using Keys = std::vector<std::string>;

ino_t InodeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class JsonFileHandlerTest : public testing::Test {
 protected:
  std::string File() const { return dir_.Sub("location/owner.json"); }

  // Opens the owner's file as a command does.
  JsonFileHandler Open(bool expect_init = true) {
    JsonFileHandler handler(File());
    EXPECT_EQ(handler.Init(), expect_init);
    return handler;
  }
  std::string Query(const Keys& keys) { return Open().QuerySetting(keys); }
  bool Set(const Keys& keys, const std::string& value, bool is_string = false,
           bool append = false) {
    return Open().SetSetting(keys, value, is_string, append);
  }
  Json::Value Document() const {
    Json::Value root;
    Json::Reader().parse(ReadFileBytes(File()), root);
    return root;
  }

  TempDir dir_;
  LogCapture log_;
};

TEST_F(JsonFileHandlerTest, AQueryOfANewOwnerMakesItsFolderAndAnEmptyFile) {
  EXPECT_EQ(Query({"language"}), "");
  ASSERT_TRUE(fs::is_regular_file(File()));
  EXPECT_EQ(fs::file_size(File()), 0u);
}

TEST_F(JsonFileHandlerTest, ValuesAreSetAndQueriedAsJsonText) {
  struct Case {
    Keys keys;
    std::string value;
    bool is_string;
    bool append;
    bool done;
    Keys query;
    std::string expected;
  };
  const Case cases[] = {
      {{"language"}, "\"fr\"", true, false, true, {"language"}, "\"fr\""},
      {{"language"}, "de", true, false, true, {"language"}, "\"de\""},
      {{"quote"}, "say \"hi\"", true, false, true, {"quote"}, "\"say \\\"hi\\\"\""},
      {{"n"}, "5", false, false, true, {"n"}, "5"},
      {{"flag"}, "true", false, false, true, {"flag"}, "true"},
      {{"x", "y"}, "1", false, false, true, {"x"}, "{\n\t\"y\" : 1\n}"},
      {{"list"}, "1", false, true, true, {"list"}, "[\n\t1\n]"},
      {{"list"}, "\"two\"", false, true, true, {"list"}, "[\n\t1,\n\t\"two\"\n]"},
      // Not JSON: nothing written.
      {{"word"}, "bare", false, false, false, {"word"}, ""},
      // Through or onto a value of the wrong kind.
      {{"n", "b"}, "1", false, false, false, {"n", "b"}, ""},
      {{"n"}, "1", false, true, false, {"n"}, "5"},
      {{"missing"}, "", true, false, true, {"missing"}, "\"\""},
      {{"absent"}, "1", false, false, true, {"nothing", "here"}, ""},
  };
  for (const Case& c : cases) {
    const std::string before = ReadFileBytes(File());
    EXPECT_EQ(Set(c.keys, c.value, c.is_string, c.append), c.done) << c.value;
    if (!c.done) {
      EXPECT_EQ(ReadFileBytes(File()), before) << c.value;
    }
    EXPECT_EQ(Query(c.query), c.expected) << c.value;
  }
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR, "Invalid setting value: bare, formatValue: bare"));
  EXPECT_TRUE(log_.HasPrefix(KORVA_LOG_ERROR, "SettingsManager fails to set setting! Error: "));
  EXPECT_EQ(PermissionsOf(File()), 0640);
}

TEST_F(JsonFileHandlerTest, DeleteRemovesAMemberOrOneArrayElement) {
  ASSERT_TRUE(Set({"a"}, "[1, 2, 3, 4]"));
  ASSERT_TRUE(Set({"e"}, "[]"));
  ASSERT_TRUE(Set({"o"}, "{\"p\": 1, \"q\": 2}"));
  struct Case {
    Keys keys;
    int32_t index;
    bool done;
    Keys query;
    std::string expected;
  };
  const Case cases[] = {
      {{"a"}, 1, true, {"a"}, "[\n\t1,\n\t3,\n\t4\n]"},
      {{"a"}, -1, true, {"a"}, "[\n\t1,\n\t3\n]"},
      {{"a"}, 9, true, {"a"}, "[\n\t1\n]"},
      {{"e"}, 0, true, {"e"}, ""},
      {{"o", "p"}, 0, true, {"o"}, "{\n\t\"q\" : 2\n}"},
      {{"o", "zz"}, 0, false, {"o", "q"}, "2"},
      {{"nothing"}, 0, false, {"nothing"}, ""},
      {{}, 0, false, {"a"}, "[\n\t1\n]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Open().DeleteSetting(c.keys, c.index), c.done) << testing::PrintToString(c.keys);
    EXPECT_EQ(Query(c.query), c.expected) << testing::PrintToString(c.keys);
  }
}

TEST_F(JsonFileHandlerTest, FilesThatHoldNoSettingsObjectAreReplacedAndNothingIsLost) {
  struct Case {
    std::string content;
    bool init;
    // What stays as "<file>.corrupt"; none for a file that held nothing.
    std::optional<std::string> set_aside;
    std::string value_of_a;
  };
  const Case cases[] = {
      {"", true, std::nullopt, ""},
      {"{}", true, std::nullopt, ""},
      {"null", true, std::nullopt, ""},
      {"[1, 2]", true, "[1, 2]", ""},
      {"\"text\"", true, "\"text\"", ""},
      {"{\"a\": ", false, "{\"a\": ", ""},
      {"// a comment\n{\"a\": 1}", true, std::nullopt, "1"},
  };
  for (const Case& c : cases) {
    fs::create_directories(dir_.Sub("location"));
    fs::remove(File() + ".corrupt");
    WriteFileBytes(File(), c.content);
    JsonFileHandler handler(File());
    EXPECT_EQ(handler.Init(), c.init) << c.content;
    if (c.init) {
      EXPECT_EQ(handler.QuerySetting({"a"}), c.value_of_a) << c.content;
    }
    if (c.set_aside) {
      EXPECT_EQ(ReadFileBytes(File() + ".corrupt"), *c.set_aside) << c.content;
    } else {
      EXPECT_FALSE(fs::exists(File() + ".corrupt")) << c.content;
    }
    // The next command goes on from what is left.
    EXPECT_EQ(Query({"a"}), c.value_of_a) << c.content;
  }
  EXPECT_TRUE(log_.Has(KORVA_LOG_ERROR,
                       "Failed to parse setting file " + File() + ", need remove!"));
}

TEST_F(JsonFileHandlerTest, AFileThatCannotBeReadFailsAndStays) {
  fs::create_directories(File());
  JsonFileHandler handler(File());
  EXPECT_FALSE(handler.Init());
  EXPECT_TRUE(fs::is_directory(File()));
  EXPECT_FALSE(fs::exists(File() + ".corrupt"));
}

TEST_F(JsonFileHandlerTest, AFailedWriteIsAFailure) {
  ASSERT_TRUE(Set({"a"}, "1"));
  JsonFileHandler handler = Open();
  // The folder may no longer take the new file.
  fs::remove_all(dir_.Sub("location"));
  WriteFileBytes(dir_.Sub("location"), "a file where the folder was");
  EXPECT_FALSE(handler.SetSetting({"a"}, "2", false, false));
  EXPECT_FALSE(handler.DeleteSetting({"a"}, 0));
}

TEST_F(JsonFileHandlerTest, AWriterKilledMidRewriteLeavesTheOldOrTheNewDocument) {
  ASSERT_TRUE(Set({"value"}, "\"old\"", true));
  // A long document, so that a rewrite takes long enough to be cut.
  ASSERT_TRUE(Set({"padding"}, "\"" + std::string(1 << 16, 'p') + "\"", true));
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    for (int i = 0;; ++i) {
      JsonFileHandler handler(File());
      if (!handler.Init()) _exit(1);
      handler.SetSetting({"value"}, i % 2 == 0 ? "new" : "old", true, false);
    }
  }
  // Until the writer has replaced the file a few times (bounded in count
  // and time only so that a broken test ends).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int replaced = 0;
  ino_t last = InodeOf(File());
  for (int polls = 0; polls < 600000 && replaced < 4 && std::chrono::steady_clock::now() < deadline;
       ++polls) {
    const ino_t now = InodeOf(File());
    if (now != last) ++replaced;
    last = now;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  EXPECT_EQ(replaced, 4);
  ASSERT_EQ(kill(writer, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFSIGNALED(status));
  const std::string value = Query({"value"});
  EXPECT_TRUE(value == "\"old\"" || value == "\"new\"") << value;
  EXPECT_FALSE(fs::exists(File() + ".corrupt"));
}

}  // namespace
}  // namespace korva
