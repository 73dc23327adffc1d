#include "vundoFlt/ProgramLoad.h"

#include <bpf/libbpf.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <sstream>

#include "vundoFlt/DriverTrace.h"

namespace ProgramLoad {
namespace {

// The verifier's last lines that name the reason.
constexpr size_t kReasonLines = 6;

std::mutex captureMutex;
std::string* captured = nullptr;  // under captureMutex while a load runs

int Capture(libbpf_print_level level, const char* format, va_list args) {
  if (level == LIBBPF_DEBUG) return 0;
  char line[4096];
  const int n = std::vsnprintf(line, sizeof(line), format, args);
  if (captured != nullptr) captured->append(line);
  return n;
}

bool StatisticsLine(const std::string& line) {
  for (const char* prefix : {"verification time", "stack depth", "processed ", "-- END PROG"}) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return line.empty();
}

}  // namespace

std::string KernelRelease() {
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return name.release;
}

bool KernelSupported(std::string* error) {
  const std::string release = KernelRelease();
  int major = 0, minor = 0;
  if (std::sscanf(release.c_str(), "%d.%d", &major, &minor) == 2 &&
      (major > kLowestMajor || (major == kLowestMajor && minor >= kLowestMinor))) {
    return true;
  }
  *error = "Linux " + release + " is older than " + std::to_string(kLowestMajor) + "." +
           std::to_string(kLowestMinor) + ", the lowest kernel vundoDrv's programs run on";
  return false;
}

std::string Explain(const char* object, int result, const std::string& log,
                    const std::string& kernel) {
  // libbpf: "libbpf: prog 'NAME': BPF program load failed: REASON", then
  // the verifier's log between BEGIN and END markers.
  std::string program;
  std::deque<std::string> reason;
  bool inLog = false;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t prog = line.find("prog '");
    if (program.empty() && prog != std::string::npos && line.find("failed", prog) != std::string::npos) {
      const size_t end = line.find('\'', prog + 6);
      if (end != std::string::npos) program = line.substr(prog + 6, end - prog - 6);
    }
    if (line.find("-- BEGIN PROG LOAD LOG --") != std::string::npos) {
      inLog = true;
      reason.clear();
      continue;
    }
    if (line.find("-- END PROG LOAD LOG --") != std::string::npos) inLog = false;
    if (!inLog || StatisticsLine(line)) continue;
    reason.push_back(line);
    if (reason.size() > kReasonLines) reason.pop_front();
  }
  std::string text = "the kernel refuses to load the program " +
                     (program.empty() ? std::string("(unnamed)") : program) + " of " + object +
                     " on Linux " + kernel + " (error " + std::to_string(result) + ")";
  if (reason.empty()) {
    text += "; libbpf: ";
    // Without a verifier log, libbpf's last message says what went wrong.
    std::string last;
    std::istringstream again(log);
    for (std::string line; std::getline(again, line);) {
      if (!line.empty()) last = line;
    }
    text += last.empty() ? std::string(std::strerror(-result)) : last;
    return text;
  }
  text += "; the verifier's last lines:";
  for (const std::string& line : reason) text += "\n  " + line;
  return text;
}

namespace {

// Runs `call`, a libbpf call, with its messages caught in `*log`.
int Caught(const std::function<int()>& call, std::string* log) {
  std::lock_guard<std::mutex> lock(captureMutex);
  captured = log;
  libbpf_print_fn_t before = libbpf_set_print(Capture);
  const int result = call();
  libbpf_set_print(before);
  captured = nullptr;
  return result;
}

}  // namespace

int CreateTcHook(bpf_tc_hook* hook) {
  std::string log;
  const int result = Caught([hook] { return bpf_tc_hook_create(hook); }, &log);
  if (result != -EEXIST && !log.empty()) std::fputs(log.c_str(), stderr);
  return result;
}

bool Run(const char* object, const std::function<int()>& load, std::string* error) {
  std::string log;
  const int result = Caught(load, &log);
  if (result == 0) {
    if (!log.empty()) std::fputs(log.c_str(), stderr);
    return true;
  }
  const std::string kernel = KernelRelease();
  *error = Explain(object, result, log, kernel);
  DriverTrace::Event("Load", "ProgramRefused",
                     {TraceProvider::Text("object", object),
                      TraceProvider::Text("kernel", kernel),
                      TraceProvider::Text("reason", *error)},
                     DriverTrace::kLevelError);
  return false;
}

}  // namespace ProgramLoad
