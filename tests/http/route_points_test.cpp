// Route points off the globe, as a sender may post them: refused with the index of the first bad
// point, with or without a device, and nothing reaches the device, the State or desired.json.

#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "base/fs.hpp"

namespace morvane::http {
namespace {

TEST_F(ApiOnDevsim, RoutePointsOffTheGlobeAreRefusedWithTheirIndex) {
  ASSERT_EQ(call("POST", "/api/location", R"({"lat":40.4168,"lon":-3.7038})").status, 200);
  const std::string saved = readFile(engine->desiredPath()).value_or("");
  ASSERT_FALSE(saved.empty());
  const State before = engine->Snapshot();

  const struct {
    std::string points;
    std::string error;
  } cases[] = {
      {"[[95,0],[96,0]]", "lat/lon fuera de rango en points[0]"},
      {"[[0,1e308],[0,-1e308]]", "lat/lon fuera de rango en points[0]"},
      {"[[40.4,-3.7],[40.5,-3.7],[-90.0001,-3.7]]", "lat/lon fuera de rango en points[2]"},
      {"[[40.4,-3.7],[40.4,180.5]]", "lat/lon fuera de rango en points[1]"},
      {"[[40.4,-3.7],[40.4,-181]]", "lat/lon fuera de rango en points[1]"},
      {"[[40.4,-3.7],[-1e308]]", "lat/lon fuera de rango en points[1]"},  // the missing longitude is 0
  };
  auto refuseAll = [&](const char* when) {
    for (const auto& c : cases) {
      Answer r = call("POST", "/api/route", R"({"points":)" + c.points + R"(,"speed_kmh":5})");
      EXPECT_EQ(r.status, 400) << when << " " << c.points << ": " << r.body;
      EXPECT_EQ(r.json(), Json({{"error", c.error}})) << when << " " << c.points;
    }
  };

  refuseAll("connected");
  EXPECT_EQ(pointsReceived(), 1u);
  const State after = engine->Snapshot();
  EXPECT_FALSE(after.routing);
  EXPECT_EQ(after.location, before.location);
  EXPECT_EQ(readFile(engine->desiredPath()).value_or(""), saved);

  // Checked before the device is looked for: the sender's mistake, not a missing iPhone (409).
  sim.updateDevice(kUdid, [](devsim::SimDeviceConfig& c) { c.plugged = false; }).value();
  ASSERT_EQ(call("POST", "/api/disconnect").status, 200);
  refuseAll("without a device");
}

}  // namespace
}  // namespace morvane::http
