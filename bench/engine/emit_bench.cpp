// emit() to a full house of 32 subscribers: one snapshot, 32 non-blocking offers.

#include <benchmark/benchmark.h>

#include <vector>

#include "engine/engine.hpp"

namespace morvane {
namespace {

State busyState() {
  State s;
  s.connected = true;
  s.device = Device{"00008110-001A2B3C4D5E801E", "iPhone de prueba", "iPhone15,2", "17.4", "cable"};
  s.location = std::array{40.4168, -3.7038};
  s.error = "";
  return s;
}

// Readers keep up: every state is appended (and taken out again, outside the timing).
void BM_EmitTo32Readers(benchmark::State& st) {
  Engine e("/tmp/unused");
  std::vector<std::shared_ptr<StateQueue>> qs;
  for (size_t i = 0; i < Engine::kMaxSubscribers; ++i) qs.push_back(e.Subscribe());
  int n = 0;
  for (auto _ : st) {
    e.emit();
    if (++n == static_cast<int>(Engine::kQueueCapacity)) {
      st.PauseTiming();
      for (auto& q : qs)
        while (q->poll()) {
        }
      n = 0;
      st.ResumeTiming();
    }
  }
}
BENCHMARK(BM_EmitTo32Readers);

// Every reader takes each state before the next emit, so every offer wakes its reader: the
// worst case for emit, timed together with the 32 readers' own work (an upper bound).
void BM_EmitTo32PromptReadersWithTheirReads(benchmark::State& st) {
  Engine e("/tmp/unused");
  std::vector<std::shared_ptr<StateQueue>> qs;
  for (size_t i = 0; i < Engine::kMaxSubscribers; ++i) qs.push_back(e.Subscribe());
  for (auto _ : st) {
    e.emit();
    for (auto& q : qs) {
      while (q->poll()) {
      }
    }
  }
}
BENCHMARK(BM_EmitTo32PromptReadersWithTheirReads);

// Readers that never read: every offer is dropped, emit must not slow down or block.
void BM_EmitTo32StalledReaders(benchmark::State& st) {
  Engine e("/tmp/unused");
  std::vector<std::shared_ptr<StateQueue>> qs;
  for (size_t i = 0; i < Engine::kMaxSubscribers; ++i) qs.push_back(e.Subscribe());
  for (size_t i = 0; i < Engine::kQueueCapacity; ++i) e.emit();
  for (auto _ : st) e.emit();
}
BENCHMARK(BM_EmitTo32StalledReaders);

void BM_EncodeState(benchmark::State& st) {
  const State s = busyState();
  for (auto _ : st) benchmark::DoNotOptimize(encodeState(s));
}
BENCHMARK(BM_EncodeState);

}  // namespace
}  // namespace morvane
