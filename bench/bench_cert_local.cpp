// Issuing a leaf certificate from the local CA beside the openssl tool doing
// the same work. korva/issue_leaf runs CertLocalManager::GenerateSignedCert,
// which reads and decrypts the CA's PKCS#12 store, makes a 2048-bit RSA key
// and signs a 30-day certificate with two names. openssl/issue_leaf runs
// `openssl req -x509 -newkey rsa:2048 -nodes -CA ... -CAkey ...` with the same
// names and days; it reads a plain PEM key, but also pays a process start.
// Both are dominated by RSA key generation, whose time varies widely from
// key to key, so the runs are long. Wall time: the peer works in a child.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CertLocalManager.h"
#include "log/LogUtils.h"
#include "platform/ChildProcess.h"
#include "platform/LastError.h"
#include "security/CryptoUtils.h"
#include "support/RatioReporter.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kNames = {"host.test", "127.0.0.1"};

// A state folder holding the all-users root CA, and the CA's certificate and
// key as PEM files for the openssl tool; removed at exit.
class CaFolder {
 public:
  CaFolder() : manager_(&index_, [] { return std::string("bench"); }) {
    const char* tmp = getenv("TMPDIR");
    folder_ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korva-certlocal-XXXXXX";
    if (mkdtemp(folder_.data()) == nullptr) std::abort();
    setenv("KORVA_STATE_DIR", (folder_ + "/state").c_str(), 1);
    CryptoUtils::GetInstance()->SetRootDir(folder_ + "/state");
    std::string pem;
    bool existed = false;
    caPem_ = manager_.GenerateRootCA(true, pem, existed);
    CertUtils::PKeyPtr key;
    CertUtils::X509Ptr cert;
    if (caPem_.empty() ||
        manager_.ParsePKCS12(CertLocalManager::kRootCaName, key, cert, true) != 0) {
      std::abort();
    }
    caKey_ = folder_ + "/ca.key";
    std::ofstream(caKey_) << CertUtils::PrivateKeyToPEM(key.get());
    // No extensions beyond the names, as the local CA issues them.
    config_ = folder_ + "/req.cnf";
    std::ofstream(config_) << "[req]\ndistinguished_name = dn\n[dn]\n";
  }
  ~CaFolder() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  CertLocalManager& manager() { return manager_; }
  const std::string& caPem() const { return caPem_; }
  const std::string& caKey() const { return caKey_; }
  const std::string& config() const { return config_; }

 private:
  std::string folder_;
  CertLocalManagerSetting index_;
  CertLocalManager manager_;
  std::string caPem_;
  std::string caKey_;
  std::string config_;
};

CaFolder& Ca() {
  static CaFolder ca;
  return ca;
}

void BM_KorvaIssueLeaf(benchmark::State& state) {
  CertLocalManager& manager = Ca().manager();
  for (auto _ : state) {
    std::string cert;
    std::string key;
    if (manager.GenerateSignedCert("host.test", kNames, cert, key) != 0) {
      state.SkipWithError("GenerateSignedCert failed");
      break;
    }
    benchmark::DoNotOptimize(cert.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KorvaIssueLeaf)
    ->Name("korva/issue_leaf")
    ->MinTime(5.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_OpensslIssueLeaf(benchmark::State& state) {
  LaunchSpec spec;
  spec.program = "openssl";
  spec.argv = {"openssl",  "req",
               "-config",  Ca().config(),
               "-x509",    "-newkey",
               "rsa:2048", "-nodes",
               "-CA",      Ca().caPem(),
               "-CAkey",   Ca().caKey(),
               "-subj",    "/CN=host.test",
               "-addext",  "subjectAltName=DNS:host.test,DNS:127.0.0.1,IP:127.0.0.1",
               "-days",    "30",
               "-keyout",  "/dev/null",
               "-out",     "/dev/null"};
  spec.env = ChildProcess::CallerEnvironment();
  spec.stdin_fd = LaunchSpec::kDevNull;
  spec.stdout_fd = LaunchSpec::kDevNull;
  spec.stderr_fd = LaunchSpec::kDevNull;
  for (auto _ : state) {
    std::unique_ptr<ChildProcess> child = ChildProcess::Start(spec);
    uint32_t code = 1;
    if (!child || child->Wait(ChildProcess::kInfinite) != WAIT_OBJECT_0 ||
        !child->GetExitCode(code) || code != 0) {
      state.SkipWithError("openssl req failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpensslIssueLeaf)
    ->Name("openssl/issue_leaf")
    ->MinTime(5.0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The store's info lines would be most of what the run prints.
  LogUtils::GetInstance()->SetLogCallback([](char*, KorvaLogLevel) {});
  const int result = RunBenchmarksWithRatios(argc, argv);
  std::printf("(openssl/issue_leaf also pays a process start per certificate)\n");
  return result;
}
