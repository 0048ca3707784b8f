// One location message: encoding it, decoding it, and a set-location round trip to the simulated
// device over loopback (median and 99th percentile per call).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "device/archive/keyed_archiver.hpp"
#include "device/dtx/frame_reader.hpp"
#include "devsim/hub.hpp"
#include "engine/locsim.hpp"

namespace morvane {
namespace {

// Builds the one message that the encode and decode benchmarks share: two archived reals as
// auxiliary values and the selector string as payload, under a header that asks for a reply.
// Encoding is timed on its own, decoding works on bytes built once beforehand, and the round trip
// goes through a location session to a simulated hub in this process.
std::string locationMessage(double latitude, double longitude) {
  dtx::Header h;
  h.identifier = 1;
  h.channelCode = 1;
  h.expectsReply = true;
  return dtx::encodeMessage(
      h, dtx::kMethodInvocation,
      {dtx::AuxBytes{archive::archiveReal(latitude)}, dtx::AuxBytes{archive::archiveReal(longitude)}},
      archive::archiveString("simulateLocationWithLatitude:longitude:"));
}

void BM_EncodeLocationMessage(benchmark::State& state) {
  double lat = 48.8584;
  for (auto _ : state) {
    benchmark::DoNotOptimize(locationMessage(lat, 2.2945));
    // The step is far above a double's spacing near 48.86, so each pass encodes a different value.
    lat += 1e-9;
  }
}
BENCHMARK(BM_EncodeLocationMessage);

void BM_DecodeLocationMessage(benchmark::State& state) {
  const std::string bytes = locationMessage(48.8584, 2.2945);
  for (auto _ : state) {
    // Reading consumes the stream, so every pass needs a new one positioned at the first byte.
    net::BufferStream s(bytes);
    auto frame = dtx::readFrame(s);
    if (!frame) state.SkipWithError(frame.error().text().c_str());
    benchmark::DoNotOptimize(frame);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeLocationMessage);

void BM_SetLocationRoundTrip(benchmark::State& state) {
  auto device = std::make_shared<devsim::Device>();
  auto hub = devsim::Hub::start(device);
  if (!hub) return state.SkipWithError(hub.error().text().c_str());
  HubEndpoint endpoint;
  endpoint.host = "127.0.0.1";
  endpoint.port = (*hub)->port();
  auto svc = NewLocationSimulation(endpoint);
  if (!svc) return state.SkipWithError(svc.error().text().c_str());

  std::vector<double> micros;
  double lat = 48.8584;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (auto r = (*svc)->SimulateLocation(lat, 2.2945); !r) return state.SkipWithError(r.error().text().c_str());
    // The clock is read before push_back runs, so growing the vector stays out of the sample.
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    lat += 1e-9;
  }
  (*svc)->Close();
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  // With 200 sorted samples this picks index 198; with one sample, index 0.
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(BM_SetLocationRoundTrip)->UseRealTime();

}  // namespace
}  // namespace morvane
