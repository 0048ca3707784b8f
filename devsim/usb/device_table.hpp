#pragma once
// The simulated devices behind the USB multiplexer: what each one is (link, trust, iOS version,
// Developer Mode, the Wi-Fi connections value, faults to play) and what it has seen (lockdown
// requests, AMFI reveal requests). Safe to use from any task; servers read snapshots.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/waker.hpp"
#include "devsim/usb/pair_material.hpp"

namespace morvane::devsim {

enum class Link { usb, network, both };

enum class Trust {
  trusted,    // the host has a matching pair record
  untrusted,  // no pair record; a pairing request waits for the user forever
  forgotten,  // the host has a record whose HostID the device no longer knows
};

// Places where lockdown can misbehave on purpose.
struct LockdownFaults {
  bool refuseConnect = false;   // the multiplexer refuses connections to lockdown
  bool hangHandshake = false;   // StartSession answered, the TLS handshake never is
  bool hangRequests = false;    // requests inside a session are never answered
  bool refuseSetValue = false;  // SetValue answers SetProhibited
};

struct SimDeviceConfig {
  std::string udid;
  std::string deviceName = "iPhone simulado";
  std::string productType = "iPhone15,2";
  std::string productVersion = "17.4.1";
  std::string wifiAddress = "aa:bb:cc:dd:ee:01";
  Link link = Link::usb;
  bool plugged = true;
  Trust trust = Trust::trusted;
  std::optional<bool> developerMode = true;  // nullopt: the device has no such value
  std::optional<bool> wifiConnections;       // nullopt: never set
  bool amfiTls = true;                       // the AMFI service asks for TLS
  std::string amfiError;                     // non-empty: AMFI answers {Error: this}
  LockdownFaults faults;
};

// A device as the servers see it at one moment.
struct SimDeviceView {
  SimDeviceConfig config;
  uint32_t usbHandle = 0;
  uint32_t networkHandle = 0;
  uint8_t networkHost = 0;  // the device's network address is 127.0.0.<networkHost>
  std::shared_ptr<const PairMaterial> material;
  std::optional<std::string> pairRecord;  // what the host has stored, if anything
};

using MaterialSource = std::function<Result<std::shared_ptr<const PairMaterial>>()>;

class DeviceTable {
 public:
  DeviceTable();

  // Where added devices take their keys and certificates from: freshly generated ones unless set
  // (before the first add).
  void takeMaterialFrom(MaterialSource source) { material_ = std::move(source); }
  // Adds a device with its keys and certificates; fails on a repeated UDID.
  Status add(SimDeviceConfig config);
  Status remove(const std::string& udid);
  // Changes a device in place: plug or unplug, trust, version, Developer Mode, faults, …
  Status update(const std::string& udid, const std::function<void(SimDeviceConfig&)>& change);

  // Every device, plugged or not, in UDID order.
  std::vector<std::string> udids() const;

  // The lockdown requests the device received, in order ("GetValue <domain> <key>", "SetValue
  // …", "StartSession", "StartService <name>", …).
  std::vector<std::string> requests(const std::string& udid) const;
  // Waits until the device has received at least `count` requests; false at the limit.
  bool waitForRequests(const std::string& udid, size_t count, std::chrono::milliseconds limit) const;
  int revealRequests(const std::string& udid) const;

  const std::string& systemBuid() const { return buid_; }

  // For the servers.
  // Plugged devices in the order they were plugged in, without pair records (listing needs none).
  std::vector<SimDeviceView> plugged() const;
  std::optional<SimDeviceView> byHandle(uint32_t handle) const;
  std::optional<SimDeviceView> byUdid(const std::string& udid) const;
  void recordRequest(const std::string& udid, std::string request);
  void recordReveal(const std::string& udid);
  void setWifiConnections(const std::string& udid, bool on);
  // The host's pair-record store, as the multiplexer keeps it.
  void savePairRecord(const std::string& udid, std::string bytes);
  bool deletePairRecord(const std::string& udid);
  bool hasPairRecord(const std::string& udid) const;

  // The multiplexer's listeners: `news` is notified after every change that a listing or a
  // pair record can show (a device added, removed, plugged, unplugged, relinked, trusted…).
  // Held weakly: a listener that goes is dropped.
  void watch(std::weak_ptr<Waker> news);

 private:
  struct Entry {
    SimDeviceView view;
    std::optional<std::string> savedRecord;  // written by the host, replaces the generated one
    std::vector<std::string> requests;
    int reveals = 0;
    uint64_t attachedAt = 0;  // lists follow the order in which devices were plugged in
  };
  SimDeviceView viewOf(const Entry& e) const;
  bool hasPairRecordLocked(const Entry& e) const;
  void changedLocked();

  const std::string buid_;
  MaterialSource material_ = generatePairMaterial;
  mutable std::mutex mu_;
  mutable std::condition_variable requested_;
  std::map<std::string, Entry> devices_;  // by UDID
  std::set<std::string> recordDeleted_;
  std::vector<std::weak_ptr<Waker>> watchers_;
  uint32_t nextHandle_ = 1;
  uint64_t nextAttach_ = 1;
  uint8_t nextHost_ = 2;
};

}  // namespace morvane::devsim
