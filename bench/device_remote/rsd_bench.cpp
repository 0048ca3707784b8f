// Service discovery costs: a whole handshake against the simulated device on loopback (connect,
// opening, Handshake, close), and decoding a Handshake body the size of a real device's map.
#include <benchmark/benchmark.h>

#include "device/remote/rsd.hpp"
#include "device/remote/xpc_codec.hpp"
#include "devsim/remote/rsd_endpoint.hpp"

namespace morvane {
namespace {

// A trusted tunnel's map lists about a hundred services.
constexpr int kServiceCount = 100;

// Yields 101 entries: the numbered names on ports 50000 to 50099, plus the hub service on 50338,
// outside that range. Both benchmarks use this map, so they see the same number of services.
std::map<std::string, int> manyServices() {
  std::map<std::string, int> services;
  for (int i = 0; i < kServiceCount; ++i) services["com.apple.example.service" + std::to_string(i)] = 50000 + i;
  services["com.apple.instruments.dtservicehub"] = 50338;
  return services;
}

// The device starts once, outside the timing; each pass then performs a complete handshake with
// it. A failure must return, because SkipWithError does not leave the loop by itself.
void BM_RsdHandshake(benchmark::State& state) {
  devsim::RsdEndpoint device("00008020-001950CC01EA002E", manyServices());
  auto port = device.start();
  if (!port) {
    state.SkipWithError(port.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto info = rsd::handshake("127.0.0.1", *port);
    if (!info) {
      state.SkipWithError(info.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(info->services.size());
  }
}
BENCHMARK(BM_RsdHandshake)->Unit(benchmark::kMicrosecond);

void BM_DecodeHandshakeBody(benchmark::State& state) {
  xpc::Dictionary services;
  for (const auto& [name, port] : manyServices()) {
    xpc::Dictionary entry;
    // The port goes in as text, such as "50338", while ServiceVersion below is an unsigned
    // integer, so decoding meets strings, a boolean, an integer and nested dictionaries.
    entry.add("Entitlement", "com.apple.mobile.lockdown.remote.trusted").add("Port", std::to_string(port));
    entry.add("Properties", xpc::Dictionary().add("UsesRemoteXPC", true).add("ServiceVersion", uint64_t{1}));
    services.add(name, std::move(entry));
  }
  xpc::Dictionary body;
  body.add("MessageType", "Handshake").add("Services", std::move(services));
  // Encoded once before the loop, so only decoding is timed.
  const std::string bytes = xpc::encode(body);
  for (auto _ : state) {
    auto decoded = xpc::decode(bytes);
    if (!decoded) {
      state.SkipWithError(decoded.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  // A plain value, not a rate: it shows the size of the body behind the timing.
  state.counters["body_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_DecodeHandshakeBody)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace morvane
