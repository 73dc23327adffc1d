#include "vundoFlt/ProgramLoad.h"

#include <bpf/libbpf.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <cerrno>

#include "support/NetworkNamespace.h"
#include "vundo_tag_strip.skel.h"

namespace {

// libbpf's messages of a program the 6.1 verifier refused, as it writes them.
constexpr char kRefused[] =
    "libbpf: prog 'vundo_sockops': BPF program load failed: Invalid argument\n"
    "libbpf: prog 'vundo_sockops': -- BEGIN PROG LOAD LOG --\n"
    "0: R1=ctx(off=0,imm=0) R10=fp0\n"
    "1: (bf) r6 = r1\n"
    "40: (85) call bpf_get_socket_cookie#46        ; R0=scalar()\n"
    "41: (7b) *(u64 *)(r10 -64) = r0\n"
    "; .pid = bpf_get_current_pid_tgid() >> 32,\n"
    "42: (85) call bpf_get_current_pid_tgid#14\n"
    "unknown func bpf_get_current_pid_tgid#14\n"
    "verification time 2379 usec\n"
    "stack depth 64\n"
    "processed 35 insns (limit 1000000) max_states_per_insn 0 total_states 3\n"
    "-- END PROG LOAD LOG --\n"
    "libbpf: prog 'vundo_sockops': failed to load: -22\n"
    "libbpf: failed to load object 'vundo_observe'\n";

TEST(ProgramLoadExplain, NamesTheProgramTheVerifiersLastLinesAndTheKernel) {
  const std::string text = ProgramLoad::Explain("vundo_observe", -22, kRefused, "6.1.0-50-amd64");
  EXPECT_NE(text.find("vundo_sockops of vundo_observe"), std::string::npos) << text;
  EXPECT_NE(text.find("Linux 6.1.0-50-amd64"), std::string::npos) << text;
  EXPECT_NE(text.find("error -22"), std::string::npos) << text;
  // The reason is the last line; the statistics after it are left out, and
  // only the last lines are kept.
  EXPECT_NE(text.find("\n  unknown func bpf_get_current_pid_tgid#14"), std::string::npos) << text;
  EXPECT_EQ(text.find("verification time"), std::string::npos) << text;
  EXPECT_EQ(text.find("processed 35"), std::string::npos) << text;
  EXPECT_EQ(text.find("0: R1=ctx"), std::string::npos) << text;
  const std::string last = "\n  unknown func bpf_get_current_pid_tgid#14";
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

TEST(ProgramLoadExplain, WithoutAVerifierLogGivesLibbpfsLastMessage) {
  struct Case {
    const char* log;
    const char* expected;
  } cases[] = {
      {"libbpf: map 'events': failed to create: Operation not permitted(-1)\n"
       "libbpf: failed to load object 'vundo_observe'\n",
       "libbpf: failed to load object 'vundo_observe'"},
      {"", "Operation not permitted"},
  };
  for (const Case& c : cases) {
    const std::string text = ProgramLoad::Explain("vundo_observe", -1, c.log, "7.3.0");
    EXPECT_NE(text.find("(unnamed) of vundo_observe on Linux 7.3.0"), std::string::npos) << text;
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
  }
}

TEST(ProgramLoadKernel, TheRunningKernelIsSupported) {
  // The build and test machines run 6.1 or newer.
  std::string error;
  EXPECT_TRUE(ProgramLoad::KernelSupported(&error)) << error;
  EXPECT_FALSE(ProgramLoad::KernelRelease().empty());
}

}  // namespace

namespace {

// A real refusal: the layer-2 strip program loaded as a socket-operations
// program reads its context fields as memory, which the verifier refuses.
TEST(ProgramLoadRun, ARefusedLoadNamesTheProgramAndTheVerifiersReason) {
  if (geteuid() != 0) GTEST_SKIP() << "loading kernel programs needs root";
  vundo_tag_strip* skeleton = vundo_tag_strip__open();
  ASSERT_NE(skeleton, nullptr);
  bpf_program__set_type(skeleton->progs.vundo_tag_strip, BPF_PROG_TYPE_SOCK_OPS);
  std::string error;
  EXPECT_FALSE(ProgramLoad::Run("vundo_tag_strip", [&] { return vundo_tag_strip__load(skeleton); },
                                &error));
  vundo_tag_strip__destroy(skeleton);
  EXPECT_NE(error.find("the program vundo_tag_strip of vundo_tag_strip on Linux " +
                       ProgramLoad::KernelRelease()),
            std::string::npos)
      << error;
  EXPECT_NE(error.find("the verifier's last lines:\n  "), std::string::npos) << error;
  EXPECT_NE(error.find("invalid mem access"), std::string::npos) << error;
}

// A clsact qdisc there already (left by an earlier run, or another tool's)
// is a usual case: no libbpf message about it reaches the journal.
TEST(ProgramLoadTcHook, AQdiscThereAlreadyGoesUnreported) {
  if (geteuid() != 0) GTEST_SKIP() << "a network namespace and tc need root";
  int first = 1, second = 1;
  std::string printed;
  ASSERT_TRUE(RunInNetworkNamespace([&] {
    LIBBPF_OPTS(bpf_tc_hook, hook, .ifindex = static_cast<int>(if_nametoindex("lo")),
                .attach_point = BPF_TC_EGRESS);
    first = ProgramLoad::CreateTcHook(&hook);
    testing::internal::CaptureStderr();
    second = ProgramLoad::CreateTcHook(&hook);
    printed = testing::internal::GetCapturedStderr();
  }));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, -EEXIST);
  EXPECT_EQ(printed, "");
}

}  // namespace
