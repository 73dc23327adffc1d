// Layer-2 tagging by vundoDrv on the wire (root only): iperf3 across a veth
// pair between two namespaces of its own, first
// with no program, then with vundoDrv tagging every frame to the server
// (tc egress insert on the client side, XDP strip on the server side):
//
//   plain/tcp, tagged/tcp   TCP throughput, client to server
//   plain/udp, tagged/udp   64-byte UDP datagrams per second the server
//                           received, the client sending as fast as it can
//
// The client side is set as the adapter settings set a tagged adapter: MTU
// 1492, which leaves room for the tag in a full frame (the server side keeps
// 1500, as a wire would). Both runs go without segmentation offload: TSO
// and GSO off and gso_max_segs 1, the limit vundoDrv itself sets on a tag
// interface while it tags (a tag inserted at the MAC layer makes the
// segmentation after the tc hook fail), so that the plain run is measured
// at the same offloads. Each run lasts a few seconds; prints the figures
// and the ratios tagged / plain.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/CommPort.h"
#include "support/TempDir.h"
#include "support/VethRig.h"
#include "vundoFlt/DriverMessages.h"

namespace {

using namespace DriverMessages;

constexpr char16_t kSystemPort[] = u"\\{62d97d19-86df-4b32-b235-29c17df4545c}";
constexpr int kSeconds = 3;

// The JSON report of one iperf3 client run in the client namespace.
Json::Value Iperf(const VethRig& rig, const std::string& options) {
  const std::string command = "ip netns exec " + rig.name(0) + " iperf3 -J -c 192.0.2.1 -t " +
                              std::to_string(kSeconds) + " " + options;
  std::string text;
  if (FILE* out = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof(buffer), out)) > 0;) text.append(buffer, got);
    pclose(out);
  }
  Json::Value report;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  reader->parse(text.data(), text.data() + text.size(), &report, nullptr);
  return report;
}

struct Figures {
  double tcpMbps = 0;
  double udpPps = 0;
};

Figures Measure(const VethRig& rig) {
  Figures figures;
  const Json::Value tcp = Iperf(rig, "");
  figures.tcpMbps = tcp["end"]["sum_received"]["bits_per_second"].asDouble() / 1e6;
  const Json::Value udp = Iperf(rig, "-u -b 0 -l 64");
  const Json::Value& sum = udp["end"]["sum"];
  if (sum["seconds"].asDouble() > 0) {
    figures.udpPps = (sum["packets"].asDouble() - sum["lost_packets"].asDouble()) /
                     sum["seconds"].asDouble();
  }
  return figures;
}

// Every TCP and UDP frame to 192.0.2.1 gets the tag 82 44 03 A1 B2 C3.
bool SendTagRules() {
  AuthzRules rules{};
  rules.type = kAuthzRules;
  rules.count = 2;
  for (int i = 0; i < 2; ++i) {
    TagRule& rule = rules.entries[i];
    rule.addressFamily = 2;
    rule.protocol = i == 0 ? 6 : 17;
    inet_pton(AF_INET, "192.0.2.1", rule.remoteAddress);
    rule.tagLength = 6;
    const uint8_t tag[] = {0x82, 0x44, 0x03, 0xA1, 0xB2, 0xC3};
    std::memcpy(rule.tag, tag, sizeof(tag));
  }
  std::unique_ptr<CommPort> port;
  for (int i = 0; i < 500 && CommPort::Connect(kSystemPort, &port) != S_OK; ++i) usleep(10000);
  uint32_t returned = 0;
  return port && port->SendMessage(&rules, sizeof(rules), nullptr, 0, &returned) == S_OK;
}

}  // namespace

int main() {
  if (geteuid() != 0) {
    std::printf("bench_tag_iperf: needs root (namespaces, cgroups, eBPF); skipped\n");
    return 0;
  }
  if (!VethRig::Run("command -v iperf3 >/dev/null && command -v ethtool >/dev/null")) {
    std::printf("bench_tag_iperf: iperf3 or ethtool missing (scripts/install-deps); skipped\n");
    return 0;
  }
  VethRig rig("bt", "ve", "vg");
  if (!rig.ok() || !rig.Ip(0, "addr add 192.0.2.2/24 dev ve") ||
      !rig.Ip(1, "addr add 192.0.2.1/24 dev vg") || !rig.Ip(0, "link set ve mtu 1492") ||
      !rig.In(0, "ethtool -K ve tso off gso off >/dev/null") ||
      !rig.Ip(0, "link set ve gso_max_segs 1") ||
      !rig.In(1, "ethtool -K vg tso off gso off >/dev/null")) {
    std::printf("bench_tag_iperf: namespaces, veth pair or cgroup could not be made\n");
    return 1;
  }
  // One iperf3 server for every run; its pid file says whom to end.
  TempDir temp;
  const std::string pidFile = temp.Sub("iperf3.pid");
  if (!rig.In(1, "iperf3 -s -D -B 192.0.2.1 -I " + pidFile + " >/dev/null")) {
    std::printf("bench_tag_iperf: iperf3 server did not start\n");
    return 1;
  }
  usleep(200000);
  const Figures plain = Measure(rig);

  setenv("KORVA_RUN_DIR", temp.Sub("run").c_str(), 1);
  setenv("KORVA_STATE_DIR", temp.Sub("state").c_str(), 1);
  const std::string interfaces = rig.path(0) + ":ve," + rig.path(1) + ":vg";
  // The rules' address routes through "ve" in the client's namespace, not
  // through the machine's own uplink.
  const std::string routes = rig.path(0);
  const pid_t daemon = fork();
  if (daemon == 0) {
    execl(KORVA_VUNDO_DRV, KORVA_VUNDO_DRV, "--cgroup", rig.cgroup().c_str(), "--tag-interfaces",
          interfaces.c_str(), "--route-netns", routes.c_str(), nullptr);
    _exit(127);
  }
  if (!SendTagRules()) {
    std::printf("bench_tag_iperf: vundoDrv did not take the rules\n");
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    return 1;
  }
  const Figures tagged = Measure(rig);
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
  long server = 0;
  if (FILE* in = std::fopen(pidFile.c_str(), "r")) {
    if (std::fscanf(in, "%ld", &server) != 1) server = 0;
    std::fclose(in);
  }
  if (server > 0) kill(static_cast<pid_t>(server), SIGTERM);

  std::printf("plain/tcp   %10.1f Mbit/s   tagged/tcp %10.1f Mbit/s\n", plain.tcpMbps,
              tagged.tcpMbps);
  std::printf("plain/udp   %10.0f pkt/s    tagged/udp %10.0f pkt/s   (64-byte datagrams)\n",
              plain.udpPps, tagged.udpPps);
  std::printf("ratio tcp throughput tagged/plain: %.2f\n", tagged.tcpMbps / plain.tcpMbps);
  std::printf("ratio udp packets/s tagged/plain:  %.2f\n", tagged.udpPps / plain.udpPps);
  return 0;
}
