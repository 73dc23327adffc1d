// Log files and their archives:
//  - rotating_file: formatted info lines per second written through LogUtils
//    to size-limited files (20 MB, one backup; each rotation zips the full
//    file), beside spdlog's rotating file sink (20 MB, one backup; rotation
//    renames) on the same lines;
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

#include "file/FileCompressUtils.h"
#include "log/LogUtils.h"
#include "support/RatioReporter.h"

namespace {

namespace fs = std::filesystem;

constexpr char kPattern[] = "[%Y-%m-%d %H:%M:%S.%e][%l] [%t] %v";
constexpr size_t kRotateBytes = 20u << 20;
constexpr size_t kZipSourceBytes = 200u << 20;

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
  log->ResetForTesting();  // the last batch reaches the file inside the run
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KorvaRotatingFile)->Name("korva/rotating_file")->UseRealTime();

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
BENCHMARK(BM_SpdlogRotatingFile)->Name("spdlog/rotating_file")->UseRealTime();

// A 200 MB file of log lines in the sink's format, made once.
const std::string& ZipSource() {
  static const std::string path = [] {
    const std::string file = ScratchDir() + "/big_0.log";
    FILE* out = fopen(file.c_str(), "wb");
    if (out == nullptr) std::abort();
    size_t written = 0;
    char line[256];
    for (unsigned n = 0; written < kZipSourceBytes; ++n) {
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
