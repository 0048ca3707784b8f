#pragma once
// Keeps one tunnel to each device attached by cable. Every update lists the multiplexer's
// devices, starts tunnels to new cable devices and closes those of devices that are gone or
// whose tunnel died; a device whose start failed waits before the next try, longer after each
// further failure. When the device list cannot be read no tunnel can be vouched for, and all are
// closed. The manager does its own locking: lookups may run while an update is in progress.
//
// Nothing here runs on a timer: the caller updates when the multiplexer reports a change, when
// a tunnel reports its death (watchTunnels) and when nextRetry falls due.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/socket.hpp"
#include "base/timing.hpp"
#include "device/usb/tunnel/tunnel.hpp"
#include "device/usb/usbmux.hpp"

namespace morvane::device {

inline constexpr Millis kTunnelStartLimit{10000};
inline constexpr Millis kTunnelFirstBackoff{30000};
inline constexpr Millis kTunnelMaxBackoff{300000};
inline constexpr uint16_t kTunnelBasePort = 28100;

struct TunnelInfo {
  std::string address;  // the device inside the tunnel
  uint16_t rsdPort = 0;
  // Set when the tunnel's packets run through the userspace TCP/IP stack, whose local proxy for
  // this tunnel listens on 127.0.0.1:proxyPort; otherwise the address is reached directly.
  bool userspace = false;
  uint16_t proxyPort = 0;
};

struct TunnelManagerOptions {
  Millis startLimit = kTunnelStartLimit;
  Millis firstBackoff = kTunnelFirstBackoff;
  Millis maxBackoff = kTunnelMaxBackoff;
  // Each new tunnel's proxy gets the next port from basePort + 1 upward; a port is never handed
  // out twice, so a client still holding a closed tunnel's port never reaches another device.
  uint16_t basePort = kTunnelBasePort;
  std::function<SteadyTime()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<Result<std::vector<DeviceEntry>>()> listDevices = device::listDevices;
};

class TunnelManager {
 public:
  explicit TunnelManager(std::shared_ptr<TunnelStarter> starter, TunnelManagerOptions options = {});
  ~TunnelManager();
  TunnelManager(const TunnelManager&) = delete;
  TunnelManager& operator=(const TunnelManager&) = delete;

  // One refresh; fails only when the device list cannot be read (failed starts wait their turn).
  Status update();
  std::optional<TunnelInfo> lookup(const std::string& udid) const;

  // The multiplexer reported the device gone: its tunnel is closed now, so that a device that
  // comes back (or a multiplexer that restarted) gets a new one.
  void forget(const std::string& udid);
  // Something changed for the device (attached, paired, trusted): the next update tries it at
  // once instead of after its wait. An empty UDID stands for every device.
  void retryNow(const std::string& udid = {});
  // When the earliest wait after a failed start ends, among the devices still attached at the
  // last update and not forgotten since; none when no device waits.
  std::optional<SteadyTime> nextRetry() const;
  // Why the device's last tunnel start failed, while it waits for the next try.
  std::optional<Error> lastFailure(const std::string& udid) const;
  // `onChange` runs whenever a running tunnel dies, on that tunnel's own task and with no lock of
  // the manager held (the next update replaces the tunnel), and after an update that opened a
  // tunnel, on the updating task. It must neither block nor update: an update may be waiting for
  // that task to end. Replaces the previous watcher.
  void watchTunnels(std::function<void()> onChange);

 private:
  struct Retry {
    SteadyTime notBefore;
    Millis backoff;
    Error why;  // the last failed start's error
  };

  std::vector<std::string> devicesToStart(const std::vector<std::string>& attached);
  // `asksBefore`: the count of retries asked for when the start began.
  void noteStart(const std::string& udid, Result<std::unique_ptr<Tunnel>> started, uint64_t asksBefore);
  uint64_t retryAsks() const;
  // Takes out the tunnels `gone` picks; the caller closes them without the lock.
  std::vector<std::unique_ptr<Tunnel>> takeTunnels(const std::function<bool(const std::string&, const Tunnel&)>& gone);

  void tunnelsChanged();

  std::shared_ptr<TunnelStarter> starter_;
  TunnelManagerOptions options_;
  std::mutex updateMu_;  // one update at a time
  // Before the tunnels: a tunnel still dying while the manager goes reports to a live watcher.
  std::mutex watchMu_;
  std::function<void()> onTunnelsChanged_;
  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<Tunnel>> tunnels_;
  std::map<std::string, Retry> retries_;
  uint64_t retryAsks_ = 0;  // every retryNow counts, so that a start can tell one came meanwhile
  uint16_t nextPort_;  // guarded by updateMu_
};

}  // namespace morvane::device
