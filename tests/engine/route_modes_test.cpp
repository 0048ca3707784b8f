// What a route plan asks of the engine: its checks, its repeat modes, its speed variation and its
// recorded pace, on the engine's own route clock.

#include <cmath>

#include "movement_fixture.hpp"

namespace morvane::enginetest {
namespace {

constexpr double kMetresPerDegree = 111194.92664455873;

using RouteModes = MovementFixture;

double deg(double metres) {
  return metres / kMetresPerDegree;
}

TEST_F(RouteModes, RefusesAPlanOutOfItsBoundsAndKeepsWhatPlays) {
  const std::vector<RoutePoint> two{{0, 0}, {0, 1}};
  auto plan = [&](auto change) {
    RoutePlan p{.points = two, .speedKmh = 5, .repeat = RouteRepeat::once, .variation = 0, .times = {}, .timeScale = 1};
    change(p);
    return p;
  };
  struct Case {
    RoutePlan plan;
    std::string error;
  } cases[] = {
      {plan([](RoutePlan& p) {
         p.points = {{0, 0}, {91, 0}};
       }),
       "lat/lon fuera de rango en points[1]"},
      {plan([](RoutePlan& p) { p.speedKmh = std::nan(""); }), "la velocidad tiene que ser un número de km/h"},
      {plan([](RoutePlan& p) { p.variation = 0.51; }),
       "la variación de la velocidad tiene que estar entre el 0 y el 50 %"},
      {plan([](RoutePlan& p) { p.variation = -0.1; }),
       "la variación de la velocidad tiene que estar entre el 0 y el 50 %"},
      {plan([](RoutePlan& p) { p.timeScale = 0.09; }), "la escala de tiempo tiene que estar entre 0.1 y 100"},
      {plan([](RoutePlan& p) { p.timeScale = 101; }), "la escala de tiempo tiene que estar entre 0.1 y 100"},
      {plan([](RoutePlan& p) { p.times = {0}; }), "times necesita un tiempo por punto"},
      {plan([](RoutePlan& p) {
         p.times = {3, 2};
       }),
       "los tiempos tienen que ir en orden, sin bajar"},
      {plan([](RoutePlan& p) {
         p.times = {2, 2};
       }),
       "los tiempos no avanzan: la ruta no duraría nada"},
      {plan([](RoutePlan& p) {
         p.times = {0, 10};
         p.variation = 0.2;
       }),
       "con los tiempos del GPX no se puede variar la velocidad"},
      {plan([](RoutePlan&) {}), "no hay dispositivo conectado"},
  };
  Engine& e = start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto st = e.PlayRoute(c.plan);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.error);
  }
  ASSERT_TRUE(e.Connect(false));
  ASSERT_TRUE(e.PlayRoute(two, true, 5));
  EXPECT_FALSE(e.PlayRoute(cases[2].plan));
  EXPECT_TRUE(e.Snapshot().routing);  // a refused plan leaves the playing route alone
}

RoutePlan plan(std::vector<RoutePoint> points, RouteRepeat repeat, std::vector<double> times = {}, double scale = 1) {
  return {.points = std::move(points),
          .speedKmh = 36,  // 10 m a tick
          .repeat = repeat,
          .variation = 0,
          .times = std::move(times),
          .timeScale = scale};
}

// Metres north and east of 0, 0, where each plan starts, tick by tick.
TEST_F(RouteModes, PlaysEachModeOnTheEnginesClock) {
  const RoutePoint a{0, 0}, b{deg(20), 0}, c{deg(20), deg(20)}, stand{deg(10), 0};
  const double d1 = 20 - 10 / std::sqrt(2), d2 = 20 - 20 / std::sqrt(2);
  struct Case {
    const char* name;
    RoutePlan plan;
    int ticks;
    bool ends;
    std::vector<double> northM, eastM;  // eastM empty: 0 all along
  } cases[] = {
      {"once", plan({a, b}, RouteRepeat::once), 2, true, {0, 10, 20}, {}},
      {"back and forth", plan({a, b}, RouteRepeat::backAndForth), 5, false, {0, 10, 20, 20, 10, 0, 0, 10}, {}},
      // the closing leg runs diagonally back to the start, then the first leg again
      {"circuit",
       plan({a, b, c}, RouteRepeat::circuit),
       8,
       false,
       {0, 10, 20, 20, 20, 20, 20, d1, d2, 0, 0, 10},
       {0, 0, 0, 0, 10, 20, 20, d1, d2, 0, 0, 0}},
      // 10 m in 10 s, then 20 s standing there
      {"recorded pace",
       plan({a, stand, stand}, RouteRepeat::once, {0, 10, 30}),
       12,
       false,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10},
       {}},
      {"recorded pace, four times as fast",
       plan({a, stand, stand}, RouteRepeat::once, {0, 10, 30}, 4),
       8,
       true,
       {0, 4, 8, 10, 10, 10, 10, 10, 10},
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SteppingClock& clock = steppingClock();
    Engine& e = connected();
    const size_t from = hubDevice->locations().size();
    auto q = e.Subscribe();
    ASSERT_TRUE(e.PlayRoute(k.plan));
    if (k.ends) {
      clock.release(k.ticks);
      ASSERT_TRUE(waitState(
          *q, [](const State& s) { return !s.routing; }, 15s));
    } else {
      ASSERT_TRUE(clock.allow(k.ticks, 15s));
    }
    const auto sent = hubDevice->locations();
    ASSERT_EQ(sent.size() - from, k.northM.size());
    for (size_t i = 0; i < k.northM.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(sent[from + i].latitude * kMetresPerDegree, k.northM[i], 1e-3);
      EXPECT_NEAR(sent[from + i].longitude * kMetresPerDegree, k.eastM.empty() ? 0 : k.eastM[i], 1e-3);
    }
    engine.reset();
  }
}

// The variation reaches the walk: steps wander around 10 m within ±30 %, a little at a time.
TEST_F(RouteModes, VariesTheSpeedSmoothly) {
  SteppingClock& clock = steppingClock();
  timing.route.seed = 42;
  Engine& e = connected();
  RoutePlan p = plan({{0, 0}, {1, 0}}, RouteRepeat::once);
  p.variation = 0.3;
  ASSERT_TRUE(e.PlayRoute(p));
  ASSERT_TRUE(clock.allow(200, 15s));
  const auto sent = hubDevice->locations();
  ASSERT_EQ(sent.size(), 201u);
  double slowest = 1e9, fastest = 0, previous = 10;
  for (size_t i = 1; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    const double step = apartM(sent[i - 1], sent[i]);
    slowest = std::min(slowest, step);
    fastest = std::max(fastest, step);
    EXPECT_LT(std::abs(step - previous), 10 * 0.3 * 0.16);
    previous = step;
  }
  EXPECT_GE(slowest, 7 - 1e-6);
  EXPECT_LE(fastest, 13 + 1e-6);
  EXPECT_GT(fastest - slowest, 1);
}

}  // namespace
}  // namespace morvane::enginetest
