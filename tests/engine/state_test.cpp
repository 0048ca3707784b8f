#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "engine/state_decode.hpp"
#include "engine_test_access.hpp"

namespace morvane {
namespace {

TEST(State, ZeroStateEncoding) {
  Engine e("/tmp/unused");
  EXPECT_EQ(*encodeState(e.Snapshot()),
            R"({"connected":false,"device":null,"location":null,"routing":false,"route_progress":0,)"
            R"("error":"","reconnects":0,"recovering":false,"paused":false,"walking":false,"heading":null})");
}

TEST(State, FullStateEncodingKeepsMemberOrder) {
  State s;
  s.connected = true;
  s.device = Device{"0000-1", "iPhone de Ana", "iPhone15,2", "17.4", "cable"};
  s.location = std::array{40.4168, -3.7038};
  s.routing = true;
  s.routeProgress = 0.25;
  s.error = "línea 1\nlínea 2";
  s.reconnects = 3;
  s.recovering = true;
  s.paused = true;
  s.walking = true;
  s.heading = 292.5;
  s.setup = std::make_shared<const morvane::Setup>(morvane::Setup{"devmode", ""});
  EXPECT_EQ(*encodeState(s),
            R"({"connected":true,"device":{"udid":"0000-1","name":"iPhone de Ana","product_type":"iPhone15,2",)"
            R"("product_version":"17.4","link":"cable"},"location":[40.4168,-3.7038],"routing":true,)"
            R"("route_progress":0.25,"error":"línea 1\nlínea 2","reconnects":3,"recovering":true,)"
            R"("paused":true,"walking":true,"heading":292.5,"setup":{"step":"devmode"}})");
  s.setup = std::make_shared<const morvane::Setup>(morvane::Setup{"unsupported", "iOS 16.7"});
  EXPECT_NE(encodeState(s)->find(R"("setup":{"step":"unsupported","detail":"iOS 16.7"})"), std::string::npos);
}

TEST(State, SnapshotIsACopy) {
  Engine e("/tmp/unused");
  State s;
  s.device = Device{"u", "n", "p", "v", "wifi"};
  s.location = std::array{1.0, 2.0};
  EngineTestAccess::setState(e, s);
  State snap = e.Snapshot();
  snap.device->name = "otro";
  (*snap.location)[0] = 9;
  const State again = e.Snapshot();
  EXPECT_EQ(again.device->name, "n");
  EXPECT_EQ((*again.location)[0], 1.0);
}

TEST(State, DecodesWhatItEncodes) {
  State s;
  s.connected = true;
  s.device = Device{"u", "n", "p", "v", "cable"};
  s.location = std::array{40.4168, -3.7038};
  s.reconnects = 2;
  s.paused = true;
  s.walking = true;
  s.heading = 90;
  s.setup = std::make_shared<const morvane::Setup>(morvane::Setup{"trust", "x"});
  auto back = decodeState(*encodeState(s) + "\ntrailing text is not read");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*encodeState(*back), *encodeState(s));
}

TEST(State, DecodingRules) {
  for (const char* ok : {"{}", "null", R"({"CONNECTED":true,"other":[1]})", R"({"device":null,"location":[1]})"}) {
    EXPECT_TRUE(decodeState(ok)) << ok;
  }
  for (const char* bad :
       {"", "[]", "42", R"({"connected":"yes"})", R"({"reconnects":1.5})", R"({"device":[]})",
        R"({"location":["a","b"]})", R"({"heading":"n"})", R"({"walking":1})", R"({"setup":{"step":1}})", "{"}) {
    EXPECT_FALSE(decodeState(bad)) << bad;
  }
}

}  // namespace
}  // namespace morvane
