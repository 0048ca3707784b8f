// Nothing that identifies a device or a pairing leaves in a report: each shape on its own, inside
// the log's key=value form, and next to text that only looks close to one.

#include "diag/redact.hpp"

#include <gtest/gtest.h>

namespace morvane::diag {
namespace {

constexpr const char* kUdid = "00008110-000A1B2C3D4E5F60";

TEST(Redact, EveryIdentifierShapeAndPemBlockGoes) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {std::string("udid=") + kUdid + " listo", "udid=0000…5F60 listo"},
      {"serie simulada-123 conectada", "serie simu…-123 conectada"},  // a known UDID of any shape
      {"otro 00008030-001C195A3C21802E.", "otro [identificador omitido]."},
      {"HostID=\"5A1B0C3D-4E5F-6071-8293-A4B5C6D7E8F9\"", "HostID=\"[identificador omitido]\""},
      {"SystemBUID 5a1b0c3d-4e5f-6071-8293-a4b5c6d7e8f9", "SystemBUID [identificador omitido]"},
      {"viejo 2b6f0cc904d137be2e1730235f5664094b831186 fin", "viejo [identificador omitido] fin"},
      {"WiFiAddress=a4:83:e7:12:34:56;", "WiFiAddress=[identificador omitido];"},
      // The whole text, and two side by side.
      {"00008030-001C195A3C21802E", "[identificador omitido]"},
      {"a4:83:e7:12:34:56,00008030-001C195A3C21802E", "[identificador omitido],[identificador omitido]"},
      {"a -----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE----- b", "a [bloque PEM omitido] b"},
      {"cortado -----BEGIN RSA PRIVATE KEY-----\nMIIE", "cortado [bloque PEM omitido]"},
      // Near misses stay: a longer hex run, a version, an IPv6 tunnel address, a port list.
      {"2b6f0cc904d137be2e1730235f5664094b8311860", "2b6f0cc904d137be2e1730235f5664094b8311860"},
      {"iOS 17.4.1 iPhone15,2 fd35:d7c2:9d1f::1 puertos 58783",
       "iOS 17.4.1 iPhone15,2 fd35:d7c2:9d1f::1 puertos 58783"},
  };
  const std::vector<std::string> known = {kUdid, "simulada-123"};
  for (const auto& c : cases) EXPECT_EQ(redactSecrets(c.text, known), c.want) << c.text;
}

TEST(Redact, LogCoordinatesKeepThreeDecimals) {
  struct Case {
    std::string line, want;
  } cases[] = {
      {"msg=\"ubicacion recuperada de disco\" lat=40.41678 lon=-3.70379", "msg=\"ubicacion recuperada de disco\" lat=40.417 lon=-3.704"},
      {"lat=51.5 lon=-0.1196", "lat=51.500 lon=-0.120"},
      {"lat=12 lon=7", "lat=12 lon=7"},                     // whole degrees say no more than that
      {"plat=40.41678 salon=1.23456", "plat=40.41678 salon=1.23456"},  // other keys that end alike
      {"x_lat=1.23456 lat=-.5 lon=3. lat=1.23456", "x_lat=1.23456 lat=-.5 lon=3. lat=1.235"},  // not numbers
  };
  for (const auto& c : cases) EXPECT_EQ(coarsenCoordinates(c.line), c.want) << c.line;
}

TEST(Redact, ShortUdidKeepsBothEnds) {
  EXPECT_EQ(shortUdid(kUdid), "0000…5F60");
  EXPECT_EQ(shortUdid("corto"), "corto");
}

}  // namespace
}  // namespace morvane::diag
