#include "ai_agent_iden/src/jwt_store.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/FileFixtures.h"
#include "support/TempDir.h"

namespace korva::ai_agent_iden::jwt_store {
namespace {

using Records = std::map<std::string, IdentityRecord>;

IdentityRecord Record(const std::string& token) {
  return {token, 1700003600, "a-1", "alpha", 7, "d-1", "ann", "KEY"};
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Ends the calling process, without a chance to clean up, at its first
// rename: a save stopped between its temporary write and the rename.
void DieAtRename() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rename, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    _exit(3);
  }
}

class JwtStoreTest : public ::testing::Test {
 protected:
  TempDir temp_;
  JwtStore store_{temp_.Sub("state")};
};

TEST_F(JwtStoreTest, SavedRecordIsPrettyJsonInAPrivateFile) {
  testing::internal::CaptureStderr();
  ASSERT_TRUE(std::holds_alternative<std::monostate>(store_.save_record("alpha", Record("t.ü.s"))));
  const std::string path = temp_.Sub("state/identities/alpha.json");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Saved identity record for agent type 'alpha' to " + path + "\n");
  EXPECT_EQ(ReadText(path),
            "{\n"
            "  \"jwt_token\": \"t.ü.s\",\n"
            "  \"expires_at\": 1700003600,\n"
            "  \"agent_id\": \"a-1\",\n"
            "  \"agent_type\": \"alpha\",\n"
            "  \"agent_type_id\": 7,\n"
            "  \"device_id\": \"d-1\",\n"
            "  \"user_name\": \"ann\",\n"
            "  \"device_pub_key\": \"KEY\"\n"
            "}");
  EXPECT_EQ(Mode(temp_.Sub("state/identities")), 0700u);
  EXPECT_EQ(Mode(path), 0600u);
  const auto loaded = store_.load_record("alpha");
  ASSERT_TRUE(std::holds_alternative<std::optional<IdentityRecord>>(loaded));
  EXPECT_EQ(std::get<std::optional<IdentityRecord>>(loaded), Record("t.ü.s"));
}

TEST_F(JwtStoreTest, ASaveStoppedBeforeItsRenameLeavesThePreviousRecord) {
  ASSERT_TRUE(std::holds_alternative<std::monostate>(store_.save_record("alpha", Record("old"))));
  const pid_t child = fork();
  if (child == 0) {
    DieAtRename();
    store_.save_record("alpha", Record("new"));
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;  // it did die at the rename
  const auto loaded = store_.load_record("alpha");
  ASSERT_TRUE(std::holds_alternative<std::optional<IdentityRecord>>(loaded));
  EXPECT_EQ(std::get<std::optional<IdentityRecord>>(loaded), Record("old"));
  const auto all = store_.load_records();
  ASSERT_TRUE(std::holds_alternative<Records>(all));
  EXPECT_EQ(std::get<Records>(all).size(), 1u);
}

TEST_F(JwtStoreTest, LoadRecordsSkipsForeignAndBrokenEntries) {
  const auto none = store_.load_records();
  ASSERT_TRUE(std::holds_alternative<Records>(none));
  EXPECT_TRUE(std::get<Records>(none).empty());

  ASSERT_TRUE(std::holds_alternative<std::monostate>(store_.save_record("alpha", Record("a"))));
  ASSERT_TRUE(std::holds_alternative<std::monostate>(store_.save_record("..", Record("dots"))));
  const std::string dir = store_.directory();
  WriteFileBytes(dir + "/x.JSON", ReadText(dir + "/alpha.json"));
  WriteFileBytes(dir + "/broken.json", "{\"jwt_token\":");
  std::filesystem::create_directory(dir + "/y.json");
  std::string text = ReadText(dir + "/alpha.json");
  text.replace(text.find("\"agent_type_id\": 7"), 18, "\"agent_type_id\": \"7\"");
  WriteFileBytes(dir + "/string_id.json", text);

  testing::internal::CaptureStderr();
  const auto all = store_.load_records();
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std::holds_alternative<Records>(all));
  const auto& records = std::get<Records>(all);
  ASSERT_EQ(records.size(), 2u);
  // Each broken record is named, with its file, once.
  for (const std::string& file : {"/broken.json: ", "/string_id.json: ", "/y.json: "}) {
    const size_t at = said.find("Ignoring unreadable identity record (");
    EXPECT_NE(at, std::string::npos) << said;
    EXPECT_NE(said.find(dir + file), std::string::npos) << file << "\n" << said;
  }
  EXPECT_EQ(records.at("alpha").jwt_token, "a");
  EXPECT_EQ(records.at("..").jwt_token, "dots");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/...json"));
}

TEST_F(JwtStoreTest, KeysThatLeaveTheFolderAreRefused) {
  for (const std::string& key : {std::string("a/b"), std::string("a\\b"), std::string("c:x"),
                                 std::string("a\0b", 3)}) {
    const auto saved = store_.save_record(key, Record("t"));
    ASSERT_TRUE(std::holds_alternative<IdentityError>(saved)) << key;
    EXPECT_EQ(std::get<IdentityError>(saved).kind, IdentityError::Kind::kIo);
    EXPECT_TRUE(std::holds_alternative<IdentityError>(store_.load_record(key)));
  }
  EXPECT_FALSE(std::filesystem::exists(store_.directory()));
}

TEST_F(JwtStoreTest, AnEmptyStorageFolderIsTheCurrentFolder) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(temp_.path());
  testing::internal::CaptureStderr();
  const auto saved = JwtStore("").save_record("alpha", Record("t"));
  testing::internal::GetCapturedStderr();
  std::filesystem::current_path(before);
  ASSERT_TRUE(std::holds_alternative<std::monostate>(saved));
  EXPECT_TRUE(std::filesystem::is_regular_file(temp_.Sub("identities/alpha.json")));
}

}  // namespace
}  // namespace korva::ai_agent_iden::jwt_store
