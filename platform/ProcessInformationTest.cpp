#include "platform/ProcessInformation.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/LastError.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace {

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ProcessInformationTest, ReadsAProcessOfAFixtureTree) {
  TempDir tmp;
  // A name with blanks and parentheses; a kernel thread's flag (0x200000).
  Write(tmp.Sub("proc/77/stat"),
        "77 (a) (b c) S 5 77 77 0 -1 2129984 0 0 0 0 12 34 0 0 20 0 1 0 5000 0 0 "
        "18446744073709551615 0 0 0 0 0 0 0 2147483647 0 0 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0 0 "
        "768\n");
  Write(tmp.Sub("proc/77/cmdline"), std::string("/bin/x\0-a\0\0b c\0", 14));
  Write(tmp.Sub("proc/77/status"), "Name:\tx\nUid:\t1000\t1001\t1001\t1001\n");
  Write(tmp.Sub("proc/77/sessionid"), "4294967295");
  Write(tmp.Sub("proc/77/maps"),
        "55d0-55d1 r--p 00000000 fe:00 1 /bin/x (deleted)\n"
        "55d1-55d2 r-xp 00001000 fe:00 1 /bin/x (deleted)\n"
        "7f00-7f01 r-xp 00000000 fe:00 2 /lib/my lib.so.1\n"
        "7f01-7f02 r--p 00000000 fe:00 3 /usr/lib/locale/data\n"
        "7f02-7f03 r-xp 00000000 fe:00 2 /lib/my lib.so.1\n"
        "7ffd-7ffe r-xp 00000000 00:00 0 [vdso]\n");
  fs::create_directories(tmp.Sub("proc/78"));
  fs::create_directories(tmp.Sub("proc/self"));
  fs::create_symlink("/bin/x (deleted)", tmp.Sub("proc/77/exe"));
  ScopedEnv root("KORVA_SYSTEM_ROOT", tmp.path());

  EXPECT_EQ(ProcessInformation::AllIds(), (std::vector<uint32_t>{77, 78}));
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(77);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(process->ImagePath(), "/bin/x");
  EXPECT_EQ(process->Arguments(), (std::vector<std::string>{"/bin/x", "-a", "", "b c"}));
  EXPECT_EQ(process->EffectiveUid(), 1001u);
  EXPECT_EQ(process->LoginSession(), 4294967295u);
  EXPECT_EQ(process->ExecutableMappings(),
            (std::vector<std::string>{"/bin/x", "/lib/my lib.so.1"}));
  std::optional<ProcessInformation::Stat> stat = process->ReadStat();
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->state, 'S');
  EXPECT_EQ(stat->parent, 5u);
  EXPECT_TRUE(stat->kernel_thread);
  EXPECT_EQ(stat->user_ticks, 12u);
  EXPECT_EQ(stat->kernel_ticks, 34u);
  EXPECT_EQ(stat->start_ticks, 5000u);
  EXPECT_EQ(stat->exit_status, 768);

  EXPECT_EQ(ProcessInformation::Open(79), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  std::unique_ptr<ProcessInformation> bare = ProcessInformation::Open(78);
  ASSERT_NE(bare, nullptr);
  EXPECT_FALSE(bare->ImagePath().has_value());
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(ProcessInformationTest, TheRealRootIsReadWhateverTheFixtureSays) {
  TempDir tmp;
  ScopedEnv root("KORVA_SYSTEM_ROOT", tmp.path());
  const uint32_t self = static_cast<uint32_t>(getpid());
  EXPECT_EQ(ProcessInformation::Open(self), nullptr);
  std::unique_ptr<ProcessInformation> real = ProcessInformation::OpenOnRealRoot(self);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(real->ReadStat().value_or(ProcessInformation::Stat()).parent,
            static_cast<uint32_t>(getppid()));
}

TEST(ProcessInformationTest, AnOpenProcessIsNeverReadAfterItWasReaped) {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  ASSERT_GT(pid, 0);
  std::unique_ptr<ProcessInformation> process = ProcessInformation::Open(static_cast<uint32_t>(pid));
  ASSERT_NE(process, nullptr);
  ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
  EXPECT_FALSE(process->ReadStat().has_value());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
