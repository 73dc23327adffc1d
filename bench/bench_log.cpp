// Formatted log lines per second through LogUtils, beside spdlog writing the
// same lines: to a callback (what a module library does) and to standard
// output redirected to /dev/null (the console path, one write per line).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <mutex>

#include "log/LogUtils.h"
#include "support/RatioReporter.h"

namespace {

constexpr char kPattern[] = "[%Y-%m-%d %H:%M:%S.%e][%l] [%t] %v";

// Points standard output at /dev/null while it lives.
class StdoutToDevNull {
 public:
  StdoutToDevNull() : saved_(dup(STDOUT_FILENO)) {
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    close(null_fd);
  }
  ~StdoutToDevNull() {
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// spdlog sink that hands each message's text to a callback, the way a
// module's log callback receives it.
class CallbackSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  size_t bytes = 0;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override { bytes += msg.payload.size(); }
  void flush_() override {}
};

void BM_KorvaCallback(benchmark::State& state) {
  LogUtils* log = LogUtils::GetInstance();
  log->ResetForTesting();
  size_t bytes = 0;
  log->SetLogCallback([&](char* message, KorvaLogLevel) { bytes += strlen(message); });
  int i = 0;
  for (auto _ : state) {
    int n = ++i;
      KLOG_INFO("request %d from %s took %d ms, status %s", n, "10.0.0.17", n % 97, "ok");
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
  log->ResetForTesting();
}
BENCHMARK(BM_KorvaCallback)->Name("korva/callback");

void BM_SpdlogCallback(benchmark::State& state) {
  auto sink = std::make_shared<CallbackSink>();
  spdlog::logger logger("bench", sink);
  logger.set_pattern(kPattern);
  int i = 0;
  for (auto _ : state) {
    ++i;
    logger.info("request {} from {} took {} ms, status {}", i, "10.0.0.17", i % 97, "ok");
  }
  benchmark::DoNotOptimize(sink->bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogCallback)->Name("spdlog/callback");

void BM_KorvaDevNull(benchmark::State& state) {
  LogUtils* log = LogUtils::GetInstance();
  log->ResetForTesting();
  // Init opens the sink's file even for console output: keep it out of the way.
  char folder[] = "/tmp/korva-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  log->Init(std::string(folder) + "/unused", KORVA_LOG_DEBUG, kLogOutputConsole, 20, 1);
  int i = 0;
  {
    StdoutToDevNull redirect;
    for (auto _ : state) {
      int n = ++i;
      KLOG_INFO("request %d from %s took %d ms, status %s", n, "10.0.0.17", n % 97, "ok");
    }
  }
  state.SetItemsProcessed(state.iterations());
  log->ResetForTesting();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_KorvaDevNull)->Name("korva/devnull");

void BM_SpdlogDevNull(benchmark::State& state) {
  auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  spdlog::logger logger("bench", sink);
  logger.set_pattern(kPattern);
  int i = 0;
  {
    StdoutToDevNull redirect;
    for (auto _ : state) {
      ++i;
      logger.info("request {} from {} took {} ms, status {}", i, "10.0.0.17", i % 97, "ok");
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogDevNull)->Name("spdlog/devnull");

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithRatios(argc, argv); }
