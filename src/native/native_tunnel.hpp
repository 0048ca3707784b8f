#pragma once
// A tunnel to the device kept by the system's pairing daemon, used instead of building one: browse
// for a device, open its own connection, pair, and hold a tunnel assertion until Close. Where the
// daemon does not exist OpenNativeTunnel fails at once and the caller takes another path.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "native/rsd_ports.hpp"
#include "native/xpc_object.hpp"

namespace morvane::native {

inline constexpr const char* kPairingService = "com.apple.CoreDevice.remotepairingd";
inline constexpr std::chrono::milliseconds kBrowseWait{4'000};
inline constexpr std::chrono::milliseconds kBrowsePoll{150};  // the daemon's events are polled
inline constexpr std::chrono::milliseconds kRequestLimit{10'000};

struct NativeOptions {
  std::chrono::milliseconds browseWait = kBrowseWait;
  std::chrono::milliseconds browsePoll = kBrowsePoll;
  std::chrono::milliseconds requestLimit = kRequestLimit;  // each request to the device connection
  NettopOptions nettop;
};

// Used by one task at a time; it has no lock of its own. Destroying it closes it.
class NativeTunnel {
 public:
  ~NativeTunnel();
  NativeTunnel(const NativeTunnel&) = delete;
  NativeTunnel& operator=(const NativeTunnel&) = delete;

  std::string Udid;     // as the browse reported it
  std::string Name;     // may be empty
  std::string Model;    // may be empty
  std::string Address;  // the device inside the tunnel; never empty once opened

  // Hands the assertion back to the daemon (waiting for the request limit at most) and cancels
  // both connections. Safe on a partly opened tunnel and when repeated.
  void Close();

  // The candidate service-discovery ports for Address: a fresh snapshot on each call.
  Result<std::vector<int>> RSDPorts() const;

 private:
  friend Result<std::unique_ptr<NativeTunnel>> OpenNativeTunnel(std::string_view udid, const NativeOptions& options);
  NativeTunnel(const NativeOptions& options, XpcObject browse, XpcObject device)
      : browseConn(std::move(browse)), deviceConn(std::move(device)), options_(options) {}

  // The reply to {"mangledTypeName": typeName, "value": <dictionary filled by build>}, or empty
  // when none came within the request limit.
  XpcObject request(const char* typeName, const std::function<void(qz_obj)>& build);
  Status pair();
  Status assertTunnel();

  XpcObject browseConn;
  XpcObject deviceConn;
  XpcObject assertion;  // the daemon's identifier of our assertion, sent back unchanged on Close
  NativeOptions options_;
};

// With an empty udid the first device the daemon reports is taken, else the first whose
// identifier equals it. Only one call browses at a time: a second one meanwhile fails at once
// with "ya hay un browse en curso".
Result<std::unique_ptr<NativeTunnel>> OpenNativeTunnel(std::string_view udid, const NativeOptions& options = {});

}  // namespace morvane::native
