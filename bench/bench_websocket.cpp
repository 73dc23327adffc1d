// The WebSocket frame parser of the AI-traffic proxy beside Boost.Beast's
// websocket stream, both reading the same binary frames from memory:
// masked frames (client to server; Beast in the server role) and unmasked
// ones (server to client; Beast in the client role), with payloads of
// 125 B, 4 KiB, 64 KiB and 1 MiB of ASCII text (the JSON of LLM traffic
// is text; a binary payload costs the parser's preview more, since every
// byte that is no UTF-8 becomes a 3-byte U+FFFD). Each iteration hands the whole batch to
// the reader and takes every frame off it; items are frames.
#include <utility>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <variant>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "proxy/websocket.h"
#include "support/RatioReporter.h"

namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

constexpr size_t kBatchBytes = 8 * 1024 * 1024;

struct Batch {
  std::string bytes;
  int64_t frames = 0;
};

// Binary frames of `payload` bytes up to about kBatchBytes (at least 4).
Batch MakeBatch(size_t payload, bool masked) {
  std::mt19937 random(7);
  std::string body(payload, '\0');
  for (char& c : body) c = static_cast<char>('a' + random() % 26);
  const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
  Batch batch;
  while (batch.frames < 4 || batch.bytes.size() < kBatchBytes) {
    std::string frame(1, '\x82');
    const char mask_bit = masked ? '\x80' : '\0';
    if (payload < 126) {
      frame += static_cast<char>(mask_bit | static_cast<char>(payload));
    } else if (payload < 65536) {
      frame += static_cast<char>(mask_bit | 126);
      frame += static_cast<char>(payload >> 8);
      frame += static_cast<char>(payload & 0xFF);
    } else {
      frame += static_cast<char>(mask_bit | 127);
      for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((payload >> shift) & 0xFF);
    }
    std::string data = body;
    if (masked) {
      frame.append(reinterpret_cast<const char*>(key), 4);
      for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ key[i % 4]);
    }
    batch.bytes += frame + data;
    ++batch.frames;
  }
  return batch;
}

void Korva(benchmark::State& state, size_t payload, bool masked) {
  const Batch batch = MakeBatch(payload, masked);
  beast::flat_buffer buffer;
  for (auto _ : state) {
    auto space = buffer.prepare(batch.bytes.size());
    std::memcpy(space.data(), batch.bytes.data(), batch.bytes.size());
    buffer.commit(batch.bytes.size());
    int64_t frames = 0;
    for (;;) {
      auto result = korva::websocket::parse_frame(korva::websocket::kMaxFrameSize, buffer);
      if (!std::holds_alternative<korva::websocket::ParsedFrame>(result)) break;
      benchmark::DoNotOptimize(std::get<korva::websocket::ParsedFrame>(result).preview.data());
      ++frames;
    }
    if (frames != batch.frames) state.SkipWithError("frames lost");
  }
  state.SetItemsProcessed(state.iterations() * batch.frames);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(batch.bytes.size()));
}

// Beast reads from a test stream after an in-memory handshake; the reading
// side is the server for masked frames and the client for unmasked ones.
void Beast(benchmark::State& state, size_t payload, bool masked) {
  const Batch batch = MakeBatch(payload, masked);
  boost::asio::io_context io;
  beast::test::stream client_end(io);
  beast::test::stream server_end(io);
  client_end.connect(server_end);
  websocket::stream<beast::test::stream&> client(client_end);
  websocket::stream<beast::test::stream&> server(server_end);
  server.async_accept([](beast::error_code) {});
  client.async_handshake("localhost", "/", [](beast::error_code) {});
  io.run();
  websocket::stream<beast::test::stream&>& reader = masked ? server : client;
  beast::test::stream& reader_end = masked ? server_end : client_end;
  reader.read_message_max(2 * payload + 1024);
  beast::flat_buffer buffer;
  for (auto _ : state) {
    reader_end.append(batch.bytes);
    for (int64_t i = 0; i < batch.frames; ++i) {
      reader.read(buffer);
      benchmark::DoNotOptimize(buffer.data().data());
      buffer.consume(buffer.size());
    }
  }
  state.SetItemsProcessed(state.iterations() * batch.frames);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(batch.bytes.size()));
}

void Register() {
  const std::pair<const char*, size_t> sizes[] = {
      {"125B", 125}, {"4KiB", 4096}, {"64KiB", 65536}, {"1MiB", 1048576}};
  for (const bool masked : {true, false}) {
    for (const auto& [name, size] : sizes) {
      const std::string label = std::string(masked ? "masked_" : "unmasked_") + name;
      benchmark::RegisterBenchmark(("korva/" + label).c_str(), Korva, size, masked);
      benchmark::RegisterBenchmark(("beast/" + label).c_str(), Beast, size, masked);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return RunBenchmarksWithRatios(argc, argv);
}
