// The driver's outbound tag insertion per frame (BuildInjectPacket with its
// checksum recomputation, a 6-byte tag, IPv4 UDP) beside a plain copy of
// the same frame into a buffer 6 bytes longer:
//
//   korva/<size>   BuildInjectPacket of a <size>-byte frame
//   copy/<size>    the copy alone
//
// Items are frames, so the printed ratio is frames per second of the tag
// insertion over the copy (below 1: the price of the tag and checksums).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "support/RatioReporter.h"
#include "vundoFlt/MacInject.h"

namespace {

MacInject::Frame UdpFrame(size_t size) {
  MacInject::Frame frame(size, 0x5A);
  frame[12] = 0x08, frame[13] = 0x00;
  uint8_t* ip = frame.data() + 14;
  std::memset(ip, 0, 28);
  ip[0] = 0x45;
  const size_t total = size - 14;
  ip[2] = static_cast<uint8_t>(total >> 8), ip[3] = total & 0xFF;
  ip[8] = 64, ip[9] = 17;
  ip[12] = 192, ip[14] = 2, ip[15] = 1, ip[16] = 198, ip[17] = 51, ip[18] = 100, ip[19] = 7;
  ip[20] = 0x30, ip[21] = 0x39, ip[22] = 0x04, ip[23] = 0xD2;
  ip[24] = static_cast<uint8_t>((total - 20) >> 8), ip[25] = (total - 20) & 0xFF;
  return frame;
}

void BM_Insert(benchmark::State& state) {
  const MacInject::Frame frame = UdpFrame(static_cast<size_t>(state.range(0)));
  MacInject::MacFrameInfo info;
  MacInject::ParseFrame(frame, &info);
  const uint8_t tag[] = {0x82, 0x44, 0x03, 0xA1, 0xB2, 0xC3};
  info.tagLength = sizeof(tag);
  std::memcpy(info.tag, tag, sizeof(tag));
  MacInject::Frame built;
  for (auto _ : state) {
    MacInject::BuildInjectPacket(frame, info, &built);
    benchmark::DoNotOptimize(built.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Copy(benchmark::State& state) {
  const MacInject::Frame frame = UdpFrame(static_cast<size_t>(state.range(0)));
  MacInject::Frame copy;
  for (auto _ : state) {
    copy.resize(frame.size() + 6);
    std::memcpy(copy.data() + 6, frame.data(), frame.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_Insert)->Name("korva")->Arg(64)->Arg(576)->Arg(1514);
BENCHMARK(BM_Copy)->Name("copy")->Arg(64)->Arg(576)->Arg(1514);

int main(int argc, char** argv) { return RunBenchmarksWithRatios(argc, argv); }
