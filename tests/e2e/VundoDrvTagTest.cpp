// vundoDrv's layer-2 tags on the wire, as root. Two namespaces of the
// test's own joined by a veth pair (MTU 1492 as the adapter settings set a
// tagged adapter; offloads as veth has them, vundoDrv sets what tagging
// needs): the endpoint side (192.0.2.2 on "ve", vundoDrv's tag interface)
// and the gateway side (192.0.2.1 on "vg"), where a fake access gateway
// reads every frame on a raw AF_PACKET socket, answers authorisation
// requests that carry the configured tag and sends tagged frames of its
// own, or where vundoDrv strips the tags of a TCP stream.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bpf/bpf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ScopedFd.h"
#include "support/Eventually.h"
#include "support/PipedChild.h"
#include "support/ProcessPortScript.h"
#include "support/ModuleLog.h"
#include "support/RootOnly.h"
#include "support/ScopedEnv.h"
#include "support/SocketAddresses.h"
#include "support/TempDir.h"
#include "support/TextFixtures.h"
#include "support/TraceLines.h"
#include "support/VethRig.h"
#include "vexl2auth/vexl2auth.h"
#include "vundoFlt/MacInject.h"

extern "C" int32_t auth_request(uint16_t localPort, uint32_t serverAddress, uint16_t serverPort,
                                uint16_t value1, uint16_t value2);
extern "C" int32_t auth_vundo_init(uint32_t address, uint16_t port);

namespace {

using Frame = std::vector<uint8_t>;

const Frame kAuthTag = {0x82, 0x44, 0xA1, 0xB2, 0xC3, 0xD4};  // 82 44 + the configured bytes
const Frame kProcessTag = {0x82, 0x44, 0x03, 0xA1, 0xB2, 0xC3};

// The MAC address of the interface `name` in the calling thread's namespace.
Frame MacOf(const char* name) {
  ScopedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  if (ioctl(fd.get(), SIOCGIFHWADDR, &request) != 0) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(request.ifr_hwaddr.sa_data);
  return Frame(bytes, bytes + 6);
}

// The tag before a frame's own EtherType: the configured authorisation
// tag, else 82 44 n with n + 3 bytes; empty for an untagged frame.
Frame TagOf(const Frame& frame) {
  if (frame.size() < 15 || frame[12] != 0x82 || frame[13] != 0x44) return {};
  if (std::equal(kAuthTag.begin(), kAuthTag.end(), frame.begin() + 12)) return kAuthTag;
  const size_t length = std::min<size_t>(frame[14] + 3u, frame.size() - 12);
  return Frame(frame.begin() + 12, frame.begin() + 12 + static_cast<ptrdiff_t>(length));
}

// The gateway: every frame that reaches "vg", by tag; answers the
// authorisation requests to 192.0.2.1:1234 that carry the configured tag
// with result 1 from its own address.
class FakeGateway {
 public:
  struct Seen {
    Frame tag;
    uint16_t destinationPort;
  };

  explicit FakeGateway(const VethRig& rig) {
    std::atomic<int> ready{0};
    thread_ = rig.Thread(1, [this, &ready](bool entered) {
      ready = entered && Open() ? 1 : -1;
      if (ready == 1) Serve();
    });
    while (ready == 0) usleep(1000);
    ok_ = ready == 1;
  }
  ~FakeGateway() {
    stop_ = true;
    thread_.join();
  }

  bool ok() const { return ok_; }
  const Frame& mac() const { return mac_; }
  // Sends `frame` out of "vg" as it is.
  bool Send(const Frame& frame) {
    return send(packets_.get(), frame.data(), frame.size(), 0) ==
           static_cast<ssize_t>(frame.size());
  }
  // Waits (bounded) for a UDP datagram to `port` carrying `tag`.
  bool WaitFor(const Frame& tag, uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Seen& seen : seen_) {
          if (seen.tag == tag && seen.destinationPort == port) return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The requests answered, and those that came without the configured tag.
  int answered() const { return answered_; }
  int untagged() const { return untagged_; }

 private:
  bool Open() {
    packets_.Reset(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL)));
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_ALL);
    link.sll_ifindex = static_cast<int>(if_nametoindex("vg"));
    mac_ = MacOf("vg");
    udp_.Reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in own = Ipv4Endpoint("192.0.2.1", 1234);
    return packets_.valid() && link.sll_ifindex != 0 && mac_.size() == 6 &&
           bind(packets_.get(), reinterpret_cast<const sockaddr*>(&link), sizeof(link)) == 0 &&
           bind(udp_.get(), reinterpret_cast<const sockaddr*>(&own), sizeof(own)) == 0;
  }

  void Serve() {
    Frame frame(2048);
    while (!stop_) {
      pollfd ready{packets_.get(), POLLIN, 0};
      if (poll(&ready, 1, 50) != 1) continue;
      sockaddr_ll from{};
      socklen_t size = sizeof(from);
      const ssize_t got = recvfrom(packets_.get(), frame.data(), frame.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &size);
      if (got <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
      Take(Frame(frame.begin(), frame.begin() + got));
    }
  }

  // Records an incoming frame; answers it when it is a request.
  void Take(Frame frame) {
    const Frame tag = TagOf(frame);
    frame.erase(frame.begin() + 12, frame.begin() + 12 + static_cast<ptrdiff_t>(tag.size()));
    if (frame.size() < 14 + 20 + 8 || frame[12] != 0x08 || frame[13] != 0x00) return;
    const uint8_t* ip = frame.data() + 14;
    const size_t ihl = 4u * (ip[0] & 0x0F);
    if (ip[9] != IPPROTO_UDP || frame.size() < 14 + ihl + 8) return;
    const uint8_t* udp = ip + ihl;
    const uint16_t port = static_cast<uint16_t>(udp[2] << 8 | udp[3]);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back({tag, port});
    }
    if (port != 1234) return;
    if (tag != kAuthTag) {
      ++untagged_;
      return;
    }
    const size_t payload = (udp[4] << 8 | udp[5]) - 8u;
    if (payload != 8 || frame.size() < 14 + ihl + 16) return;
    Frame reply(udp + 8, udp + 16);
    const uint32_t result = htonl(1);
    reply.insert(reply.end(), reinterpret_cast<const uint8_t*>(&result),
                 reinterpret_cast<const uint8_t*>(&result) + 4);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    std::memcpy(&peer.sin_addr, ip + 12, 4);
    std::memcpy(&peer.sin_port, udp, 2);
    ++answered_;  // before the reply, which ends the requester's wait
    sendto(udp_.get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer),
           sizeof(peer));
  }

  ScopedFd packets_;
  ScopedFd udp_;
  Frame mac_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::atomic<int> untagged_{0};
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

// An IPv4 UDP frame from the gateway to the endpoint with `tag`, its
// checksums valid.
Frame TaggedDatagram(const Frame& to, const Frame& from, const Frame& tag,
                     const std::string& payload) {
  Frame frame(14 + 20 + 8 + payload.size(), 0);
  std::copy(to.begin(), to.end(), frame.begin());
  std::copy(from.begin(), from.end(), frame.begin() + 6);
  frame[12] = 0x08;
  uint8_t* ip = frame.data() + 14;
  ip[0] = 0x45;
  const uint16_t total = static_cast<uint16_t>(20 + 8 + payload.size());
  ip[2] = total >> 8, ip[3] = total & 0xFF;
  ip[8] = 64, ip[9] = IPPROTO_UDP;
  inet_pton(AF_INET, "192.0.2.1", ip + 12);
  inet_pton(AF_INET, "192.0.2.2", ip + 16);
  uint8_t* udp = ip + 20;
  udp[0] = 5556 >> 8, udp[1] = 5556 & 0xFF, udp[2] = 6000 >> 8, udp[3] = 6000 & 0xFF;
  udp[4] = static_cast<uint8_t>((total - 20) >> 8), udp[5] = (total - 20) & 0xFF;
  std::memcpy(udp + 8, payload.data(), payload.size());
  MacInject::MacFrameInfo info;
  if (MacInject::ParseFrame(frame, &info) != STATUS_SUCCESS) return {};
  info.tagLength = static_cast<uint32_t>(tag.size());
  std::memcpy(info.tag, tag.data(), tag.size());
  Frame built;
  MacInject::BuildInjectPacket(frame, info, &built);
  return built;
}

// The pair with its addresses; the endpoint side has the tagged adapter's
// MTU, the gateway side keeps 1500, as a wire would.
bool Addressed(const VethRig& rig) {
  return rig.ok() && rig.Ip(0, "addr add 192.0.2.2/24 dev ve") &&
         rig.Ip(1, "addr add 192.0.2.1/24 dev vg") && rig.Ip(0, "link set ve mtu 1492");
}

// A figure `ip -d link` shows for "ve", e.g. "gso_max_segs 65535".
std::string EndpointLink(const VethRig& rig, const std::string& name) {
  std::string text = CommandOutput("ip -n " + rig.name(0) + " -d link show ve | grep -o '" +
                                   name + " [0-9]*'");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The frames "ve" dropped on sending.
std::string EndpointDrops(const VethRig& rig) {
  std::string text = CommandOutput("ip netns exec " + rig.name(0) +
                                   " cat /sys/class/net/ve/statistics/tx_dropped");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The entries of the daemon's BPF map `name`, found through the map ids its
// descriptors show in /proc; -1 when it holds no such map.
int MapEntries(pid_t daemon, const std::string& name) {
  const std::string folder = "/proc/" + std::to_string(daemon) + "/fdinfo";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream info(entry.path());
    std::string line;
    uint32_t id = 0;
    while (std::getline(info, line)) {
      if (line.rfind("map_id:", 0) == 0) id = static_cast<uint32_t>(std::stoul(line.substr(7)));
    }
    if (id == 0) continue;
    ScopedFd map(bpf_map_get_fd_by_id(id));
    bpf_map_info about{};
    uint32_t size = sizeof(about);
    if (!map.valid() || bpf_obj_get_info_by_fd(map.get(), &about, &size) != 0 ||
        name != about.name) {
      continue;
    }
    std::vector<uint8_t> key(about.key_size), next(about.key_size);
    int count = 0;
    for (const void* at = nullptr; count <= static_cast<int>(about.max_entries) &&
                                   bpf_map_get_next_key(map.get(), at, next.data()) == 0;
         at = key.data()) {
      key.swap(next);
      ++count;
    }
    return count;
  }
  return -1;
}

// The TCP frames to 192.0.2.1:7000 that leave "ve", by tag, and among the
// tagged ones the FIN and the ACKs after it (the last of which answers the
// server's FIN from TIME_WAIT): read on a raw socket of the endpoint side,
// which sees frames after the tc hook. Its receive buffer holds the whole
// stream, so that a reader that falls behind (a loaded machine) loses no
// frame; drops() tells whether it lost any all the same.
class OutgoingTap {
 public:
  explicit OutgoingTap(const VethRig& rig) {
    std::atomic<int> ready{0};
    thread_ = rig.Thread(0, [this, &ready](bool entered) {
      // A frame of the stream takes a few kB of the buffer, with the ACKs
      // coming back; this is several times the stream's worth.
      const int buffer = 32 << 20;
      sockaddr_ll link{};
      link.sll_family = AF_PACKET;
      link.sll_protocol = htons(ETH_P_ALL);
      link.sll_ifindex = static_cast<int>(if_nametoindex("ve"));
      packets_.Reset(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL)));
      const bool open = entered && packets_.valid() && link.sll_ifindex != 0 &&
                        setsockopt(packets_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer,
                                   sizeof(buffer)) == 0 &&
                        bind(packets_.get(), reinterpret_cast<const sockaddr*>(&link),
                             sizeof(link)) == 0;
      ready = open ? 1 : -1;
      if (open) Read();
    });
    while (ready == 0) usleep(1000);
    ok_ = ready == 1;
  }
  ~OutgoingTap() {
    stop_ = true;
    thread_.join();
  }

  bool ok() const { return ok_; }
  int tagged() const { return tagged_; }
  int untagged() const { return untagged_; }
  int taggedFins() const { return taggedFins_; }
  int taggedAcksAfterFin() const { return taggedAcksAfterFin_; }
  // The frames the socket dropped so far; each read takes the kernel's
  // count and clears it.
  int drops() {
    tpacket_stats stats{};
    socklen_t size = sizeof(stats);
    if (getsockopt(packets_.get(), SOL_PACKET, PACKET_STATISTICS, &stats, &size) != 0) return -1;
    drops_ += static_cast<int>(stats.tp_drops);
    return drops_;
  }

 private:
  void Read() {
    Frame frame(65536);
    while (!stop_) {
      pollfd ready{packets_.get(), POLLIN, 0};
      if (poll(&ready, 1, 50) != 1) continue;
      sockaddr_ll from{};
      socklen_t size = sizeof(from);
      const ssize_t got = recvfrom(packets_.get(), frame.data(), frame.size(), MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &size);
      if (got <= 0 || from.sll_pkttype != PACKET_OUTGOING) continue;
      Frame seen(frame.begin(), frame.begin() + std::min<ssize_t>(got, 64));
      const Frame tag = TagOf(seen);
      seen.erase(seen.begin() + 12, seen.begin() + 12 + static_cast<ptrdiff_t>(tag.size()));
      if (seen.size() < 14 + 20 + 4 || seen[12] != 0x08 || seen[13] != 0x00) continue;
      const uint8_t* ip = seen.data() + 14;
      const size_t ihl = 4u * (ip[0] & 0x0F);
      if (ip[9] != IPPROTO_TCP || seen.size() < 14 + ihl + 14) continue;
      const uint8_t* tcp = ip + ihl;
      if ((tcp[2] << 8 | tcp[3]) != 7000) continue;
      const bool tagged = tag == kProcessTag;
      ++(tagged ? tagged_ : untagged_);
      const bool fin = (tcp[13] & 0x01) != 0;
      const bool data = static_cast<size_t>(ip[2] << 8 | ip[3]) > ihl + 4u * (tcp[12] >> 4);
      const bool pureAck = tcp[13] == 0x10 && !data;
      if (fin) finSeen_ = true;
      if (tagged && fin) ++taggedFins_;
      if (tagged && pureAck && finSeen_) ++taggedAcksAfterFin_;
    }
  }

  ScopedFd packets_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> tagged_{0};
  std::atomic<int> untagged_{0};
  bool finSeen_ = false;
  std::atomic<int> taggedFins_{0};
  std::atomic<int> taggedAcksAfterFin_{0};
  int drops_ = 0;
  std::thread thread_;
};

// Checks that spawn programs or walk the daemon's descriptors: polled
// every 10 ms, for up to `limit`.
template <typename Done>
bool Within(std::chrono::seconds limit, Done done) {
  return Eventually(done, limit, std::chrono::milliseconds(10));
}

TEST(VundoDrvTagTest, TaggedFramesLeaveTheEndpointAndTaggedFramesArriveStripped) {
  KORVA_REQUIRE_ROOT("the kernel hooks and the namespaces");
  VethRig rig("t", "ve", "vg");
  ASSERT_TRUE(Addressed(rig)) << "namespaces, veth pair or cgroup could not be made";
  TempDir temp;
  ScopedRuntimeFolders folders(temp.path());
  ASSERT_EQ(mkdir(temp.Sub("state/vexl2auth").c_str(), 0755), 0);
  std::ofstream(temp.Sub("state/vexl2auth/tag_content")) << "A1B2C3D4\n";
  const TraceLines trace(temp.Sub("trace.jsonl"));
  PipedChild daemon({std::string(KORVA_STAGE_DIR) + "/vundoDrv", "--trace", trace.path(),
                     "--trace-level", "4", "--cgroup", rig.cgroup(), "--tag-interfaces",
                     rig.path(0) + ":ve", "--route-netns", rig.path(0)},
                    SIGTERM);
  ASSERT_FALSE(daemon.WaitForPrefix("vundoDrv: started").empty()) << daemon.Output();
  FakeGateway gateway(rig);
  ASSERT_TRUE(gateway.ok());

  // The library's rule tags its requests; the gateway answers them.
  uint32_t gatewayAddress = 0;
  inet_pton(AF_INET, "192.0.2.1", &gatewayAddress);
  testing::internal::CaptureStdout();
  const int32_t initialised = auth_vundo_init(gatewayAddress, htons(1234));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "AuthzRules sent successfully\n");
  ASSERT_EQ(initialised, 0);
  int32_t result = 0;
  ASSERT_TRUE(rig.RunIn(0, [&] { result = auth_request(0, gatewayAddress, htons(1234), 7, 9); }));
  EXPECT_EQ(result, 1);
  EXPECT_GE(gateway.answered(), 1);
  EXPECT_EQ(gateway.untagged(), 0);

  // A program whose record carries 0x4 and a tag sends to a port no rule
  // names, once its record is stored.
  PipedChild proxy(rig.InFirst({KORVA_PROCESS_PORT_CLIENT}));
  proxy.WriteLine("connect");
  ASSERT_EQ(proxy.WaitForPrefix("connected"), "connected");
  ASSERT_TRUE(ScriptAnswer(&proxy, "marker-tagged", "record 4 0x824403a1b2c3"));
  PipedChild program(rig.InFirst(
      {"/bin/bash", "-c",
       "echo ready; read go; echo hello > /dev/udp/192.0.2.1/5555 && echo sent # marker-tagged"}));
  ASSERT_EQ(program.WaitForPrefix("ready"), "ready");
  ASSERT_FALSE(trace.WaitFor("ProcessTree", "Insert",
                             {{"rule.pid", std::to_string(program.pid())}, {"flags", "0x00000004"}})
                   .isNull());
  program.WriteLine("go");
  EXPECT_EQ(program.WaitForPrefix("sent"), "sent");
  EXPECT_TRUE(gateway.WaitFor(kProcessTag, 5555));

  // A frame tagged that way reaches the endpoint without its tag.
  std::string received;
  bool ready = false;
  std::atomic<bool> bound{false};
  std::thread receiver = rig.Thread(0, [&](bool entered) {
    if (!entered) return;
    ScopedFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in own = Ipv4Endpoint("192.0.2.2", 6000);
    const timeval wait{20, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    ready = bind(fd.get(), reinterpret_cast<const sockaddr*>(&own), sizeof(own)) == 0;
    bound = true;
    char buffer[64] = {};
    const ssize_t got = recv(fd.get(), buffer, sizeof(buffer), 0);
    if (got > 0) received.assign(buffer, static_cast<size_t>(got));
  });
  while (!bound) usleep(1000);
  Frame endpointMac;
  ASSERT_TRUE(rig.RunIn(0, [&] { endpointMac = MacOf("ve"); }));
  const Frame frame = TaggedDatagram(endpointMac, gateway.mac(), kProcessTag, "stripped");
  ASSERT_FALSE(frame.empty());
  EXPECT_TRUE(ready && gateway.Send(frame));
  receiver.join();
  EXPECT_EQ(received, "stripped");
}

// A TCP stream from a program whose record carries a tag, with the offloads
// veth comes with: every frame leaves tagged, up to the FIN the kernel sends
// after the program's close and the last ACK from TIME_WAIT; vundoDrv on the
// gateway side strips the tags, the stream arrives whole and no frame is
// dropped. Once the connection is gone (TIME_WAIT lasts 60 s), the maps that
// held its tag are empty. While vundoDrv tags, "ve" builds one segment a
// packet; its limit is back once vundoDrv stops.
TEST(VundoDrvTagTest, ATaggedTcpStreamArrivesWholeWithTheOffloadsLeftAsTheyWere) {
  KORVA_REQUIRE_ROOT("the kernel hooks and the namespaces");
  VethRig rig("tt", "ve", "vg");
  ASSERT_TRUE(Addressed(rig)) << "namespaces, veth pair or cgroup could not be made";
  const std::string segmentsBefore = EndpointLink(rig, "gso_max_segs");
  ASSERT_NE(segmentsBefore, "gso_max_segs 1");
  TempDir temp;
  ScopedRuntimeFolders folders(temp.path());
  const TraceLines trace(temp.Sub("trace.jsonl"));
  PipedChild daemon({std::string(KORVA_STAGE_DIR) + "/vundoDrv", "--trace", trace.path(),
                     "--trace-level", "4", "--cgroup", rig.cgroup(), "--tag-interfaces",
                     rig.path(0) + ":ve," + rig.path(1) + ":vg", "--route-netns", rig.path(0)},
                    SIGTERM);
  ASSERT_FALSE(daemon.WaitForPrefix("vundoDrv: started").empty()) << daemon.Output();
  EXPECT_EQ(EndpointLink(rig, "gso_max_segs"), "gso_max_segs 1");
  OutgoingTap tap(rig);
  ASSERT_TRUE(tap.ok());

  // The gateway side's server counts what arrives until the stream ends.
  constexpr size_t kBytes = 1 << 20;
  size_t received = 0;
  bool clientInFinWait2 = false;
  std::atomic<int> listening{0};
  std::thread server = rig.Thread(1, [&](bool entered) {
    ScopedFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in own = Ipv4Endpoint("192.0.2.1", 7000);
    const bool open = entered && listener.valid() &&
                      bind(listener.get(), reinterpret_cast<const sockaddr*>(&own),
                           sizeof(own)) == 0 &&
                      listen(listener.get(), 1) == 0;
    listening = open ? 1 : -1;
    pollfd ready{listener.get(), POLLIN, 0};
    if (!open || poll(&ready, 1, 20000) != 1) return;
    ScopedFd stream(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const timeval wait{20, 0};
    setsockopt(stream.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    char buffer[65536];
    for (ssize_t got; (got = recv(stream.get(), buffer, sizeof(buffer), 0)) > 0;) {
      received += static_cast<size_t>(got);
    }
    // The server's FIN goes only once the client's end, closed by its
    // program, waits in FIN-WAIT-2 as a TIME_WAIT entry of the kernel: the
    // last ACK then leaves on the kernel's control socket, without the
    // program's socket.
    const std::string finWait2 =
        "ip netns exec " + rig.name(0) + " ss -Htn state fin-wait-2 dport = :7000";
    clientInFinWait2 =
        Within(std::chrono::seconds(20), [&] { return !CommandOutput(finWait2).empty(); });
  });
  const struct Join {
    std::thread& thread;
    ~Join() {
      if (thread.joinable()) thread.join();
    }
  } join{server};
  while (listening == 0) usleep(1000);
  ASSERT_EQ(listening, 1);

  PipedChild proxy(rig.InFirst({KORVA_PROCESS_PORT_CLIENT}));
  proxy.WriteLine("connect");
  ASSERT_EQ(proxy.WaitForPrefix("connected"), "connected");
  ASSERT_TRUE(ScriptAnswer(&proxy, "marker-stream", "record 4 0x824403a1b2c3"));
  // The shell itself opens the socket, so its record gives the tag.
  PipedChild program(rig.InFirst(
      {"/bin/bash", "-c",
       "echo ready; read go; exec 3>/dev/tcp/192.0.2.1/7000 && head -c " +
           std::to_string(kBytes) + " /dev/zero >&3 && exec 3>&- && echo sent # marker-stream"}));
  ASSERT_EQ(program.WaitForPrefix("ready"), "ready");
  ASSERT_FALSE(trace.WaitFor("ProcessTree", "Insert",
                             {{"rule.pid", std::to_string(program.pid())}, {"flags", "0x00000004"}})
                   .isNull());
  program.WriteLine("go");
  EXPECT_EQ(program.WaitForPrefix("sent"), "sent");
  server.join();
  EXPECT_EQ(received, kBytes);
  EXPECT_TRUE(clientInFinWait2);
  // The ACK of the server's FIN follows the server's close.
  EXPECT_TRUE(Within(std::chrono::seconds(20), [&] { return tap.taggedAcksAfterFin() > 0; }));
  EXPECT_GT(tap.tagged(), 0);
  EXPECT_GT(tap.taggedFins(), 0);
  EXPECT_EQ(tap.untagged(), 0);
  EXPECT_EQ(tap.drops(), 0) << "the tap missed frames; untagged() counts only those it saw";
  EXPECT_EQ(EndpointDrops(rig), "0");
  const pid_t drv = daemon.pid();
  EXPECT_TRUE(Within(std::chrono::seconds(20), [&] {
    return MapEntries(drv, "owners") == 0 && MapEntries(drv, "tag_cache") == 0;
  })) << MapEntries(drv, "owners") << " " << MapEntries(drv, "tag_cache");
  EXPECT_TRUE(Within(std::chrono::seconds(90), [&] { return MapEntries(drv, "closing") == 0; }))
      << MapEntries(drv, "closing");

  kill(daemon.pid(), SIGTERM);
  EXPECT_EQ(daemon.WaitForExit(), 0);
  EXPECT_EQ(EndpointLink(rig, "gso_max_segs"), segmentsBefore);
}

// The module's binding, asked to, has vundoDrv install the library's rule:
// its requests then leave the endpoint tagged and are answered.
TEST(VundoDrvTagTest, TheBindingInstallsTheRuleThroughTheDriver) {
  KORVA_REQUIRE_ROOT("the kernel hooks and the namespaces");
  VethRig rig("tb", "ve", "vg");
  ASSERT_TRUE(Addressed(rig)) << "namespaces, veth pair or cgroup could not be made";
  TempDir temp;
  ScopedRuntimeFolders folders(temp.path());
  ASSERT_EQ(mkdir(temp.Sub("state/vexl2auth").c_str(), 0755), 0);
  std::ofstream(temp.Sub("state/vexl2auth/tag_content")) << "A1B2C3D4\n";
  PipedChild daemon({std::string(KORVA_STAGE_DIR) + "/vundoDrv", "--cgroup", rig.cgroup(),
                     "--tag-interfaces", rig.path(0) + ":ve", "--route-netns", rig.path(0)},
                    SIGTERM);
  ASSERT_FALSE(daemon.WaitForPrefix("vundoDrv: started").empty()) << daemon.Output();
  FakeGateway gateway(rig);
  ASSERT_TRUE(gateway.ok());

  korva::Vexl2AuthConfig config;
  config.dll_name = KORVA_VEXL2AUTH_LIBRARY;
  config.server_ip = "192.0.2.1";
  config.dst_port = 1234;
  config.auth_vundo_init = true;
  std::shared_ptr<korva::vexl2auth::Vexl2Auth> binding;
  ModuleLog().Clear();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(rig.RunIn(0, [&] { binding = korva::vexl2auth::Vexl2Auth::create(config, ""); }));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "AuthzRules sent successfully\n");
  ASSERT_NE(binding, nullptr) << ModuleLog().Last();
  const std::vector<std::string> lines = ModuleLog().Texts();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "[vexl2auth] Initializing vundo driver: server_ip=192.0.2.1 dst_port=1234");
  EXPECT_EQ(lines[2], "[vexl2auth] Vundo driver initialized successfully");

  bool approved = false;
  ASSERT_TRUE(rig.RunIn(0, [&] { approved = binding->auth_request(7, 9); }));
  EXPECT_TRUE(approved);
  EXPECT_EQ(ModuleLog().Last(), "[vexl2auth] auth_request approved: agent_type_id=7 tool_id=9");
  EXPECT_GE(gateway.answered(), 1);
  EXPECT_EQ(gateway.untagged(), 0);
}

// Without tag interfaces vundoDrv leaves every interface alone until an
// authorisation rule names an address: then the interface that routes
// there (in the --route-netns namespace) gets the tag programs and one
// segment a packet, and the library's requests leave tagged; the daemon's
// stop puts the interface back as it was.
TEST(VundoDrvTagTest, TagProgramsGoOnlyOnTheInterfaceAnAuthorisationRuleRoutesThrough) {
  KORVA_REQUIRE_ROOT("the kernel hooks and the namespaces");
  VethRig rig("tr", "ve", "vg");
  ASSERT_TRUE(Addressed(rig)) << "namespaces, veth pair or cgroup could not be made";
  const std::string segmentsBefore = EndpointLink(rig, "gso_max_segs");
  ASSERT_NE(segmentsBefore, "gso_max_segs 1");
  auto egressFilters = [&] {
    return CommandOutput("tc -n " + rig.name(0) + " filter show dev ve egress 2>/dev/null");
  };
  TempDir temp;
  ScopedRuntimeFolders folders(temp.path());
  ASSERT_EQ(mkdir(temp.Sub("state/vexl2auth").c_str(), 0755), 0);
  std::ofstream(temp.Sub("state/vexl2auth/tag_content")) << "A1B2C3D4\n";
  PipedChild daemon({std::string(KORVA_STAGE_DIR) + "/vundoDrv", "--cgroup", rig.cgroup(),
                     "--route-netns", rig.path(0)},
                    SIGTERM);
  ASSERT_FALSE(daemon.WaitForPrefix("vundoDrv: started").empty()) << daemon.Output();
  EXPECT_EQ(EndpointLink(rig, "gso_max_segs"), segmentsBefore);
  EXPECT_EQ(egressFilters(), "");

  FakeGateway gateway(rig);
  ASSERT_TRUE(gateway.ok());
  uint32_t gatewayAddress = 0;
  inet_pton(AF_INET, "192.0.2.1", &gatewayAddress);
  testing::internal::CaptureStdout();
  const int32_t initialised = auth_vundo_init(gatewayAddress, htons(1234));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(initialised, 0);
  EXPECT_EQ(EndpointLink(rig, "gso_max_segs"), "gso_max_segs 1");
  EXPECT_NE(egressFilters().find("handle 0x5654"), std::string::npos) << egressFilters();
  int32_t result = 0;
  ASSERT_TRUE(rig.RunIn(0, [&] { result = auth_request(0, gatewayAddress, htons(1234), 7, 9); }));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(gateway.untagged(), 0);

  kill(daemon.pid(), SIGTERM);
  EXPECT_EQ(daemon.WaitForExit(), 0);
  EXPECT_EQ(EndpointLink(rig, "gso_max_segs"), segmentsBefore);
  EXPECT_EQ(egressFilters(), "");
}


// What vundoDrv changes on "ve": its qdiscs, its egress filters and its
// gso_max_segs.
std::string EndpointState(const VethRig& rig) {
  return CommandOutput("tc -n " + rig.name(0) + " qdisc show dev ve; tc -n " + rig.name(0) +
                       " filter show dev ve egress") +
         EndpointLink(rig, "gso_max_segs");
}

// A daemon killed (SIGKILL) while "ve" carries its tag program leaves the
// filter and one segment a packet behind; the next start, on the same run
// folder, undoes that from its record before anything else, so once it
// stops in order "ve" is as the test found it. The interface was tagged as
// configured (and the next start tags it again) or because an
// authorisation rule routed through it (and the next start has no rule).
TEST(VundoDrvTagTest, AKilledDaemonsInterfaceIsPutBackByTheNextStart) {
  KORVA_REQUIRE_ROOT("the kernel hooks and the namespaces");
  struct Case {
    const char* name;
    bool configured;
  };
  for (const Case& c : {Case{"configured", true}, Case{"routed", false}}) {
    SCOPED_TRACE(c.name);
    VethRig rig("tk", "ve", "vg");
    ASSERT_TRUE(Addressed(rig)) << "namespaces, veth pair or cgroup could not be made";
    const std::string before = EndpointState(rig);
    ASSERT_NE(before.find("gso_max_segs"), std::string::npos) << before;
    TempDir temp;
    ScopedRuntimeFolders folders(temp.path());
    ASSERT_EQ(mkdir(temp.Sub("state/vexl2auth").c_str(), 0755), 0);
    std::ofstream(temp.Sub("state/vexl2auth/tag_content")) << "A1B2C3D4\n";
    const std::vector<std::string> argv = {std::string(KORVA_STAGE_DIR) + "/vundoDrv",
                                           "--cgroup",
                                           rig.cgroup(),
                                           "--route-netns",
                                           rig.path(0),
                                           "--tag-interfaces",
                                           c.configured ? rig.path(0) + ":ve" : ""};
    {
      PipedChild killed(argv, SIGTERM);
      ASSERT_FALSE(killed.WaitForPrefix("vundoDrv: started").empty()) << killed.Output();
      if (!c.configured) {
        uint32_t gateway = 0;
        inet_pton(AF_INET, "192.0.2.1", &gateway);
        testing::internal::CaptureStdout();
        const int32_t initialised = auth_vundo_init(gateway, htons(1234));
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(initialised, 0);
      }
      ASSERT_EQ(EndpointLink(rig, "gso_max_segs"), "gso_max_segs 1");
      kill(killed.pid(), SIGKILL);
      ASSERT_EQ(killed.WaitForExit(), 128 + SIGKILL);
    }
    const std::string left = EndpointState(rig);
    EXPECT_NE(left.find("handle 0x5654"), std::string::npos) << left;
    EXPECT_NE(left.find("gso_max_segs 1"), std::string::npos) << left;

    PipedChild next(argv, SIGTERM);
    ASSERT_FALSE(next.WaitForPrefix("vundoDrv: started").empty()) << next.Output();
    if (c.configured) {
      EXPECT_EQ(EndpointLink(rig, "gso_max_segs"), "gso_max_segs 1");
    } else {
      EXPECT_EQ(EndpointState(rig), before);
    }
    kill(next.pid(), SIGTERM);
    EXPECT_EQ(next.WaitForExit(), 0);
    EXPECT_EQ(EndpointState(rig), before);
  }
}

}  // namespace
