// Log files and their archives:
//  - rotating_file: formatted info lines per second written through LogUtils
//    to size-limited files (20 MB, one backup), beside spdlog's rotating file
//    sink (20 MB, one backup) on the same lines; 200000 lines (~18 MB), so no
//    rotation falls in the measured window; median of five runs;
//  - rotating_file_4_rotations: the same for 1000000 lines (~90 MB), four
//    rotations included (korva zips each full file on its archiver thread,
//    spdlog renames it);
//  - rotation: how long the logging thread is held by the line that rotates
//    a full 20 MB file (p50/p99 over 15 rotations); korva also reports
//    archive_ms, the time until the rotated file's archive is complete;
//  - zip_200mb: bytes per second of FileCompressUtils zipping a 200 MB log
//    file, beside `zip -1` on the same file, run as a timed subprocess.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "file/FileCompressUtils.h"
#include "log/FileLogger.h"
#include "log/LogUtils.h"
#include "support/LatencyCounters.h"
#include "support/RatioReporter.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPattern[] = "[%Y-%m-%d %H:%M:%S.%e][%l] [%t] %v";
constexpr size_t kRotateBytes = 20u << 20;
constexpr size_t kZipSourceBytes = 200u << 20;
constexpr int64_t kLinesBelowLimit = 200000;
constexpr int64_t kLinesWithRotations = 1000000;
constexpr int64_t kRotations = 15;
// Writing files on a shared machine varies from run to run: the file cases
// are compared by the median of five runs.
constexpr int kRepetitions = 5;

// A scratch folder under the system temporary folder, removed at exit.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* tmp = getenv("TMPDIR");
    path_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korva-bench-XXXXXX";
    if (mkdtemp(path_.data()) == nullptr) std::abort();
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& ScratchDir() {
  static const ScratchFolder folder;
  return folder.path();
}

void FreshFolder(const std::string& path) {
  fs::remove_all(path);
  fs::create_directories(path);
}

void BM_KorvaRotatingFile(benchmark::State& state) {
  const std::string folder = ScratchDir() + "/korva_rotating";
  FreshFolder(folder);
  LogUtils* log = LogUtils::GetInstance();
  log->ResetForTesting();
  log->Init(folder + "/bench", KORVA_LOG_DEBUG, kLogOutputFile, 20, 1);
  int i = 0;
  for (auto _ : state) {
    int n = ++i;
    KLOG_INFO("request %d from %s took %d ms, status %s", n, "10.0.0.17", n % 97, "ok");
  }
  log->ResetForTesting();  // the last batch and archive are done inside the run
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KorvaRotatingFile)->Name("korva/rotating_file")->Iterations(kLinesBelowLimit)
    ->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_KorvaRotatingFile)->Name("korva/rotating_file_4_rotations")
    ->Iterations(kLinesWithRotations)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)
    ->UseRealTime();

void BM_SpdlogRotatingFile(benchmark::State& state) {
  const std::string folder = ScratchDir() + "/spdlog_rotating";
  FreshFolder(folder);
  {
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(folder + "/bench.log",
                                                                       kRotateBytes, 1);
    spdlog::logger logger("bench", sink);
    logger.set_pattern(kPattern);
    int i = 0;
    for (auto _ : state) {
      ++i;
      logger.info("request {} from {} took {} ms, status {}", i, "10.0.0.17", i % 97, "ok");
    }
    logger.flush();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogRotatingFile)->Name("spdlog/rotating_file")->Iterations(kLinesBelowLimit)
    ->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_SpdlogRotatingFile)->Name("spdlog/rotating_file_4_rotations")
    ->Iterations(kLinesWithRotations)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)
    ->UseRealTime();

// Log lines in the sink's format, `bytes` and a little more.
void WriteLogLines(const std::string& file, size_t bytes) {
  FILE* out = fopen(file.c_str(), "wb");
  if (out == nullptr) std::abort();
  size_t written = 0;
  char line[256];
  for (unsigned n = 0; written < bytes; ++n) {
    const int len = snprintf(
        line, sizeof(line),
        "[2026-12-17 10:%02u:%02u.%03u][Info] [%u] request %u from 10.0.%u.%u took %u ms, "
        "status %s\n",
        (n / 60000) % 60, (n / 1000) % 60, n % 1000, 4000 + n % 8, n, n % 256, (n * 7) % 256,
        n % 997, n % 13 == 0 ? "retry" : "ok");
    fwrite(line, 1, static_cast<size_t>(len), out);
    written += static_cast<size_t>(len);
  }
  fclose(out);
}

// A file just past the 20 MB limit, made once: the next line rotates it.
const std::string& FullLogFile() {
  static const std::string path = [] {
    const std::string file = ScratchDir() + "/full.log";
    WriteLogLines(file, kRotateBytes + 1);
    return file;
  }();
  return path;
}

double MicrosSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

void BM_KorvaRotation(benchmark::State& state) {
  const std::string folder = ScratchDir() + "/korva_rotation";
  LogUtils* log = LogUtils::GetInstance();
  std::vector<double> stalls;
  double archive_us = 0;
  for (auto _ : state) {
    FreshFolder(folder);
    fs::copy_file(FullLogFile(), folder + "/bench_0.log");
    auto sink = std::make_shared<FileLogger>();
    log->ResetForTesting(sink);
    log->Init(folder + "/bench", KORVA_LOG_DEBUG, kLogOutputFile, 20, 1);
    const auto start = std::chrono::steady_clock::now();
    KLOG_INFO("request %d from %s took %d ms, status %s", 1, "10.0.0.17", 1, "ok");
    stalls.push_back(MicrosSince(start));
    sink->WaitForArchives();
    archive_us += MicrosSince(start);
    state.SetIterationTime(stalls.back() / 1e6);
    log->ResetForTesting();
  }
  state.counters["archive_ms"] = archive_us / 1000 / static_cast<double>(state.iterations());
  SetLatencyCounters(state, stalls);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KorvaRotation)->Name("korva/rotation")->Iterations(kRotations)->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_SpdlogRotation(benchmark::State& state) {
  const std::string folder = ScratchDir() + "/spdlog_rotation";
  std::vector<double> stalls;
  for (auto _ : state) {
    FreshFolder(folder);
    fs::copy_file(FullLogFile(), folder + "/bench.log");
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(folder + "/bench.log",
                                                                       kRotateBytes, 1);
    spdlog::logger logger("bench", sink);
    logger.set_pattern(kPattern);
    const auto start = std::chrono::steady_clock::now();
    logger.info("request {} from {} took {} ms, status {}", 1, "10.0.0.17", 1, "ok");
    stalls.push_back(MicrosSince(start));
    state.SetIterationTime(stalls.back() / 1e6);
  }
  SetLatencyCounters(state, stalls);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogRotation)->Name("spdlog/rotation")->Iterations(kRotations)->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A 200 MB file of log lines in the sink's format, made once.
const std::string& ZipSource() {
  static const std::string path = [] {
    const std::string file = ScratchDir() + "/big_0.log";
    WriteLogLines(file, kZipSourceBytes);
    return file;
  }();
  return path;
}

void BM_KorvaZip(benchmark::State& state) {
  const std::string& source = ZipSource();
  const std::string archive = ScratchDir() + "/korva.zip";
  FileCompressUtils zip;
  for (auto _ : state) {
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = zip.CompressFilesToZip(archive, {{source, 0}}, error, "");
    const auto end = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["zip_bytes"] = static_cast<double>(fs::file_size(archive));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(source)));
}
BENCHMARK(BM_KorvaZip)->Name("korva/zip_200mb")->Iterations(3)->UseManualTime()->Unit(
    benchmark::kMillisecond);

void BM_InfoZip(benchmark::State& state) {
  const std::string& source = ZipSource();
  const std::string archive = ScratchDir() + "/infozip.zip";
  const std::string command = "zip -1 -q -j '" + archive + "' '" + source + "'";
  for (auto _ : state) {
    fs::remove(archive);  // zip would otherwise update the old archive
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const auto end = std::chrono::steady_clock::now();
    if (rc != 0) {
      state.SkipWithError("zip -1 failed (is zip installed?)");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  if (fs::exists(archive)) {
    state.counters["zip_bytes"] = static_cast<double>(fs::file_size(archive));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(source)));
}
BENCHMARK(BM_InfoZip)->Name("zip/zip_200mb")->Iterations(3)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunBenchmarksWithRatios(argc, argv); }
