// Decoding request bodies of 1 MiB, the most the server accepts: a route, and the shapes built to
// cost the most (deep nesting, a member per few bytes, a point per three bytes).

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "http/api_bodies.hpp"

namespace morvane::http {
namespace {

constexpr size_t kBody = 1 << 20;

// `head`, then `item(i)` until the body is full, then `tail`.
std::string fill(std::string head, std::string (*item)(int), std::string_view tail) {
  for (int i = 0; head.size() + tail.size() < kBody - 64; ++i) head += item(i);
  head.pop_back();  // the last separator
  return head + std::string(tail);
}

std::string route() {
  return fill(R"({"points":[)",
              [](int i) { return fmt::format("[{:.6f},{:.6f}],", 40 + (i % 1000) * 1e-4, -3.7 + i * 1e-5); },
              R"(],"speed_kmh":5})");
}

std::string emptyPoints() {
  return fill(R"({"points":[)", [](int) { return std::string("[],"); }, "]}");
}

std::string manyMembers() {
  return fill(
      "{", [](int i) { return fmt::format(R"("k{}":0,)", i); }, R"(,"points":[]})");
}

std::string deep() {
  return std::string(kBody, '[');
}

void BM_DecodeRoute(benchmark::State& st, std::string (*make)()) {
  const std::string body = make();
  for (auto _ : st) benchmark::DoNotOptimize(decodeRoute(body));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * body.size()));
}
BENCHMARK_CAPTURE(BM_DecodeRoute, route, route)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeRoute, empty_points, emptyPoints)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeRoute, many_members, manyMembers)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodeRoute, deep, deep)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace morvane::http
