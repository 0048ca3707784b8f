// Accepting the largest route: counting its points and building its legs (goal: 30 ms or less).

#include <benchmark/benchmark.h>

#include <cmath>

#include "route/legs.hpp"

namespace morvane {
namespace {

// A winding walk of a few metres per point, as a long GPX track would be.
std::vector<std::array<double, 2>> largestRoute() {
  std::vector<std::array<double, 2>> points(kMaxRoutePoints);
  for (size_t i = 0; i < points.size(); ++i) {
    const double t = static_cast<double>(i);
    points[i] = {40.4 + 9e-5 * std::sin(t / 300) * 100, -3.7 + 9e-5 * t * 0.01 + 1e-4 * std::cos(t / 7)};
  }
  return points;
}

void BM_AcceptLargestRoute(benchmark::State& state) {
  const auto points = largestRoute();
  for (auto _ : state) {
    if (!checkRoutePoints(points)) state.SkipWithError("refused");
    auto legs = buildLegs(points);
    if (!legs) state.SkipWithError("no legs");
    benchmark::DoNotOptimize(legs);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points.size()));
}
BENCHMARK(BM_AcceptLargestRoute)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace morvane
