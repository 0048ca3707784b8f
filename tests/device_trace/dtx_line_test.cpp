// The DTX log's lines: header fields for every frame, the body of whole messages, and archived
// reals rounded unless the trace is kept in full.

#include <gtest/gtest.h>

#include "device/archive/keyed_archiver.hpp"
#include "device/trace/dtx_line.hpp"

namespace morvane::trace {
namespace {

using namespace std::chrono_literals;

const Clock::time_point kAt{1700000000s + 123456us};  // 2023-11-14T22:13:20.123456Z

dtx::Message invocation(std::string selector, std::vector<dtx::AuxValue> args) {
  dtx::Message m;
  m.header = {.messageLength = 527, .identifier = 7, .channelCode = 1, .expectsReply = true};
  m.type = dtx::kMethodInvocation;
  m.arguments = std::move(args);
  m.payload = {{std::move(selector)}};
  return m;
}

const dtx::Message kLocation =
    invocation("simulateLocationWithLatitude:longitude:",
               {dtx::AuxBytes{archive::archiveReal(40.41683)}, dtx::AuxBytes{archive::archiveReal(-3.70379)}});

TEST(DtxLine, ShowsHeaderBodyAndArguments) {
  dtx::Message refusal;
  refusal.header = {.messageLength = 90, .identifier = 7, .conversationIndex = 1, .channelCode = 0xffffffff};
  refusal.type = dtx::kErrorReply;
  refusal.typeFlags = dtx::kFlagExpectsReply;
  refusal.payload = {{archive::ErrorObject{3, "DTXError", "denegado"}}};
  const dtx::Message mixed = invocation(
      "pick:", {std::monostate{}, dtx::AuxText{"hola"}, uint32_t{5}, int64_t{-9}, dtx::AuxBytes{"not an archive"}});
  const std::string kCall = "-> canal=1 id=7 conv=0 respuesta=1 long=527 frag=0/1 tipo=2 banderas=0x0 ";
  const dtx::Header fragment{.fragmentIndex = 1, .fragmentCount = 3, .messageLength = 4096, .identifier = 9};

  struct Case {
    const char* name;
    Direction dir;
    dtx::Header header;
    const dtx::Message* whole;
    Precision precision;
    std::string line;  // after the time
  };
  const std::vector<Case> cases = {
      {"location, rounded", Direction::toDevice, kLocation.header, &kLocation, Precision::rounded,
       kCall + "selector=simulateLocationWithLatitude:longitude: args=[40.417, -3.704]"},
      {"location, full", Direction::toDevice, kLocation.header, &kLocation, Precision::full,
       kCall + "selector=simulateLocationWithLatitude:longitude: args=[40.41683, -3.70379]"},
      {"each kind of argument", Direction::toDevice, mixed.header, &mixed, Precision::rounded,
       kCall + "selector=pick: args=[vacío, \"hola\", u32:5, i64:-9, bytes(14)]"},
      {"error reply on a negative channel", Direction::fromDevice, refusal.header, &refusal, Precision::rounded,
       "<- canal=-1 id=7 conv=1 respuesta=0 long=90 frag=0/1 tipo=4 banderas=0x1000 "
       "carga=\"denegado (Error code: 3, Domain: DTXError)\""},
      {"fragment: the header alone", Direction::fromDevice, fragment, nullptr, Precision::rounded,
       "<- canal=0 id=9 conv=0 respuesta=0 long=4096 frag=1/3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dtxLine(kAt, c.dir, c.header, c.whole, c.precision), "2023-11-14T22:13:20.123456Z " + c.line + "\n")
        << c.name;
  }
}

TEST(DtxLine, CutsALongPayload) {
  dtx::Message reply;
  reply.type = dtx::kResponseWithPayload;
  reply.payload = {{std::string(500, 'x')}};
  const std::string line = dtxLine(kAt, Direction::fromDevice, reply.header, &reply, Precision::rounded);
  EXPECT_NE(line.find("carga=\"" + std::string(200, 'x') + "…\""), std::string::npos) << line;
}

}  // namespace
}  // namespace morvane::trace
