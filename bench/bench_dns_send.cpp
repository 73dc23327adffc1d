// Round trips through the DNS proxy's upstream sender: a query handed to
// SendFd on its loop thread, sent, polled, drained and delivered to the
// response callback, against a fake upstream on port 53 of a test address,
// beside a plain blocking UDP client on one socket to the same upstream
// (the floor). Runs in a network namespace of its own, so it needs root.
//
//   korva/round_trip   a client's query through a polled listener socket on
//                      the loop thread to SendFd, and the answer from the
//                      response callback back to the client
//   plain/round_trip   the client's send + recv straight to the upstream
//
// Items are round trips; the ratio printed is korva / plain (below 1: what
// the sender's path costs over the floor).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>

#include "log/LogUtils.h"
#include "send_fd.h"
#include "support/FakeDnsUpstream.h"
#include "support/NetworkNamespace.h"
#include "support/RatioReporter.h"
#include "uv/dns_uv_loop.h"

namespace {

using korva::dns::DnsPacket;
using korva::dns::DnsResponseSource;
using korva::dns::DnsTarget;

const char kUpstream[] = "198.51.100.53";
const std::vector<uint8_t> kQuery = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0,
                                     0,    0,    0,    1,    'a', 0, 0, 1};

// The proxy's path without its rules: a client's query reaches a polled
// "listener" socket on the loop thread, which hands it to SendFd; the
// answer's callback, also on the loop thread, returns it to the client.
struct ListenerRelay {
  int listener = -1;
  sockaddr_storage client{};
  socklen_t clientLength = sizeof(client);
  korva::dns::SendFd* sender = nullptr;
};

void BM_SendFdRoundTrip(benchmark::State& state) {
  FakeDnsUpstream upstream({kUpstream});
  korva::dns::DnsUvLoop loop;
  korva::dns::SendFd sender;
  ListenerRelay relay;
  relay.sender = &sender;
  relay.listener = FakeDnsUpstream::BindUdp("127.0.0.1", 0);
  sockaddr_storage listenAddress{};
  socklen_t listenLength = sizeof(listenAddress);
  getsockname(relay.listener, reinterpret_cast<sockaddr*>(&listenAddress), &listenLength);
  int client = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (!upstream.ok() || loop.Init() != 0 || relay.listener < 0 ||
      connect(client, reinterpret_cast<sockaddr*>(&listenAddress), listenLength) != 0) {
    state.SkipWithError("no upstream, loop or listener");
    return;
  }
  sender.SetResponseCallback([&relay](const DnsPacket& answer, const DnsResponseSource&) {
    sendto(relay.listener, answer.data.data(), answer.data.size(), 0,
           reinterpret_cast<sockaddr*>(&relay.client), relay.clientLength);
  });
  sender.Create("10.0.0.53", "", &loop);
  korva::dns::UvHandlePtr<korva::dns::UvPoll> poll(new korva::dns::UvPoll(&relay));
  poll->Init(loop.GetLoop(), relay.listener);
  poll->onReadable = [](void* owner) {
    auto* r = static_cast<ListenerRelay*>(owner);
    uint8_t query[512];
    r->clientLength = sizeof(r->client);
    ssize_t got;
    while ((got = recvfrom(r->listener, query, sizeof(query), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&r->client), &r->clientLength)) > 0) {
      DnsPacket packet{std::vector<uint8_t>(query, query + got), static_cast<uint64_t>(got)};
      r->sender->SendToDns(packet, {kUpstream, korva::dns::kFamilyIpv4});
    }
  };
  poll->Start(UV_READABLE);
  loop.StartLoopThread();

  uint8_t answer[4096];
  for (auto _ : state) {
    send(client, kQuery.data(), kQuery.size(), 0);
    benchmark::DoNotOptimize(recv(client, answer, sizeof(answer), 0));
  }
  state.SetItemsProcessed(state.iterations());
  loop.StopLoopThread();
  poll->Stop();
  poll.reset();
  sender.Close();
  close(client);
  close(relay.listener);
}

void BM_PlainRoundTrip(benchmark::State& state) {
  FakeDnsUpstream upstream({kUpstream});
  sockaddr_storage server;
  socklen_t length = sizeof(server);
  FakeDnsUpstream::Parse(kUpstream, 53, &server, &length);
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (!upstream.ok() || connect(fd, reinterpret_cast<sockaddr*>(&server), length) != 0) {
    state.SkipWithError("no upstream");
    return;
  }
  uint8_t answer[4096];
  for (auto _ : state) {
    send(fd, kQuery.data(), kQuery.size(), 0);
    benchmark::DoNotOptimize(recv(fd, answer, sizeof(answer), 0));
  }
  state.SetItemsProcessed(state.iterations());
  close(fd);
}

BENCHMARK(BM_SendFdRoundTrip)->Name("korva/round_trip")->UseRealTime();
BENCHMARK(BM_PlainRoundTrip)->Name("plain/round_trip")->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::printf("bench_dns_send: needs root for a network namespace of its own; skipped\n");
    return 0;
  }
  // Quiet: the sender logs each query at info level.
  LogUtils::GetInstance()->SetLogCallback([](char*, KorvaLogLevel) {});
  int rc = 1;
  RunInNetworkNamespace([&] {
    if (RunIp(std::string("addr add ") + kUpstream + "/24 dev lo")) {
      rc = RunBenchmarksWithRatios(argc, argv);
    }
  });
  return rc;
}
