// Loading the kernel programs with the kernel's reasons: while a skeleton
// loads, libbpf's messages are caught, and a refusal names the program,
// the verifier's last lines and the running kernel rather than an errno.
#pragma once

#include <functional>
#include <string>

struct bpf_tc_hook;

namespace ProgramLoad {

// The lowest kernel the programs are built for and checked on.
constexpr int kLowestMajor = 6;
constexpr int kLowestMinor = 1;

// The running kernel's release, as uname -r gives it.
std::string KernelRelease();

// False, with `*error` set, when the running kernel is older than the
// lowest supported one.
bool KernelSupported(std::string* error);

// Runs `load` (a skeleton's load: 0 or a negative errno) for the object
// `object`. On failure `*error` says which program the kernel refused,
// why (the verifier's last lines) and on which kernel; libbpf's own
// messages are then not repeated. On success they go to stderr as
// libbpf writes them.
bool Run(const char* object, const std::function<int()>& load, std::string* error);

// bpf_tc_hook_create: the clsact qdisc `hook` names is made. 0, -EEXIST
// when it is there already (a usual case, which libbpf then does not
// report), or another negative errno, whose messages go to stderr.
int CreateTcHook(bpf_tc_hook* hook);

// The reason in libbpf's messages `log` of a failed load of `object`
// with result `result`: the program libbpf names, the verifier's last
// lines (its statistics left out) and `kernel`.
std::string Explain(const char* object, int result, const std::string& log,
                    const std::string& kernel);

}  // namespace ProgramLoad
