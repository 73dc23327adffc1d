// Create-to-reply latency of the agent identity layer through the driver's
// process port (root only; in a network namespace of its own):
//
//   floor         the port's bare round trip: a process-port client that
//                 answers every creation at once
//   non-agent     the layer's answer for a process the agent monitor does
//                 not name
//   memory        an agent whose type holds a verified identity in memory
//   registration  the first process of a new agent type: registration and
//                 type-id query against the fake access-management server
//                 on 127.0.0.1, on the port's thread
//
// Prints p50 and p99 of each, their ratio to the floor, and the share of
// the driver's 3-second wait that the p99 uses. Every run is bounded in
// count.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "agent_identity/agent_identity.h"
#include "agent_identity/identity_context.h"
#include "agent_info_query.pb.h"
#include "support/FakeDriverPort.h"
#include "support/FakeVexServer.h"
#include "support/FileFixtures.h"
#include "support/JwtText.h"
#include "support/NetworkNamespace.h"
#include "support/ProcessPortMessages.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "vex_client/src/lib/log_facade.h"
#include "vex_client/src/lib/nac_auth_flags.h"
#include "vundo_client/src/process.h"

namespace {

using Clock = std::chrono::steady_clock;
using korva::agent_identity::AgentIdentity;

constexpr char16_t kProcessPort[] = u"\\{4c200106-39c1-4b78-8a68-6258dfa10ce7}";
constexpr char kInfoPath[] = "/AgentInfoQuery.AgentInfoQueryService/AgentInfoQueryOper";
constexpr int kRoundTrips = 2000;
constexpr int kRegistrations = 200;
constexpr int kWarmUp = 500;
constexpr double kDriverWaitUs = 3e6;

struct Figures {
  double p50_us;
  double p99_us;
};

// Sends `count` creations made by `body_of(i)` and times each reply after
// the first `warm_up`.
template <typename BodyOf>
Figures Measure(FakeDriverPort& driver, int count, int warm_up, BodyOf body_of) {
  std::vector<double> micros;
  std::vector<uint8_t> reply;
  for (int i = -warm_up; i < count; ++i) {
    const std::vector<uint8_t> body = body_of(i);
    const auto began = Clock::now();
    if (driver.Send(body, &reply) != STATUS_SUCCESS || reply.size() != 80) {
      std::fprintf(stdout, "bench_agent_identity: creation %d got no record\n", i);
      break;
    }
    if (i >= 0) {
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
    }
  }
  if (micros.empty()) return {0, 0};
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

void Print(const char* name, const Figures& figures, const Figures& floor) {
  std::printf("%-13s p50 %10.1f us  p99 %10.1f us  p50/floor %7.1f  p99 uses %.4f%% of 3 s\n",
              name, figures.p50_us, figures.p99_us, figures.p50_us / floor.p50_us,
              100.0 * figures.p99_us / kDriverWaitUs);
}

std::vector<uint8_t> Creation(int pid, const std::string& image) {
  return CreateBody(static_cast<uint32_t>(pid), 1, std::u16string(image.begin(), image.end()),
                    u"run");
}

class NullSink : public vex_client::log::Sink {
 public:
  void write(vex_client::log::Level, std::string_view, std::string_view) override {}
};

}  // namespace

int main() {
  if (geteuid() != 0) {
    std::printf("bench_agent_identity: needs root (driver ports, network namespace); skipped\n");
    return 0;
  }
  if (!EnterNetworkWithDefaultRoute()) {
    std::printf("bench_agent_identity: no network namespace; skipped\n");
    return 0;
  }
  vex_client::log::install_sink(std::make_unique<NullSink>());
  // The identity code writes a few lines per registration to standard error.
  const int saved_stderr = dup(2);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null_fd, 2);

  TempDir dir;
  ScopedRuntimeFolders folders(dir.path());
  FakeDriverPort driver(kProcessPort);
  FakeVexServer server;
  server.Script(kInfoPath, {{{FakeVexServer::Bytes([] {
                  AgentInfoQuery::AgentInfoQueryRsp rsp;
                  auto* result = rsp.add_rsp_list();
                  result->set_msg("ok");
                  result->set_jwt_data(JwtText(
                      R"({"iat":1,"exp":99999999999,"agentId":"a","userName":"u",)"
                      R"("agentType":"t","agentTypeId":7,"deviceId":"d","devicePubKey":"K"})"));
                  return rsp;
                }())}}});
  std::filesystem::create_directory(dir.Sub("product"));
  std::filesystem::copy_file(KORVA_TEST_WATCHKIN, dir.Sub("product/libwatchkin.so"));
  std::string rules;
  for (int i = 0; i < kRegistrations; ++i) {
    rules += "type-" + std::to_string(i) + "\tagent-" + std::to_string(i) + "\n";
  }
  WriteFileBytes(dir.Sub("product/rules.txt"), rules);
  korva::agent_identity::IdentityManagerConfig config;
  config.backend_url = server.address();
  config.storage_dir = dir.Sub("state");
  config.request_timeout_seconds = 3;
  korva::agent_identity::offer_context(korva::agent_identity::IdentityContext::create(config));
  vex_client::set_nac_auth_flags(true, true, true);

  Figures floor;
  {
    auto connected = korva::vundo_client::process::ProcessPort::connect();
    auto* port = std::get_if<std::unique_ptr<korva::vundo_client::process::ProcessPort>>(&connected);
    if (port == nullptr) {
      std::printf("bench_agent_identity: process port unavailable\n");
      return 1;
    }
    (*port)->start([](const korva::vundo_client::ProcessCreateInfo&) {
      return korva::vundo_client::ProcessCreateReply{};
    }, [](uint32_t) {});
    floor = Measure(driver, kRoundTrips, kWarmUp,
                    [](int i) { return Creation(11000 + i, "/bin/x"); });
  }

  AgentIdentity state;
  korva::InjectRulesConfig inject;
  inject.enabled = true;
  if (auto failed = korva::agent_identity::start(state, dir.Sub("product"), "libwatchkin.so",
                                                 "rules.txt", inject)) {
    std::printf("bench_agent_identity: start failed: %s\n", failed->c_str());
    return 1;
  }
  const Figures registration = Measure(driver, kRegistrations, 0, [](int i) {
    return Creation(20000 + i, "/opt/t/agent-" + std::to_string(i));
  });
  const Figures non_agent = Measure(driver, kRoundTrips, kWarmUp, [](int i) {
    return Creation(31000 + i, "/usr/bin/sleep");
  });
  const Figures memory = Measure(driver, kRoundTrips, kWarmUp, [](int i) {
    return Creation(41000 + i, "/opt/t/agent-0");
  });
  korva::agent_identity::stop(state);

  dup2(saved_stderr, 2);
  std::printf("create-to-reply through the process port (%d round trips, %d registrations)\n",
              kRoundTrips, kRegistrations);
  Print("floor", floor, floor);
  Print("non-agent", non_agent, floor);
  Print("memory", memory, floor);
  Print("registration", registration, floor);
  return 0;
}
