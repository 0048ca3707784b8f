#pragma once
// A pairing daemon played by a test on the in-process XPC model: it reports devices to each
// browse, answers each command as scripted (a reply, held for later, or an interrupted
// connection) and records every message and cancel it sees. Attached for its lifetime.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "native/xpc_stub.hpp"

namespace morvane::nativetest {

// A dictionary holding the given values; takes ownership of each value.
qz_obj dict(std::initializer_list<std::pair<const char*, qz_obj>> entries);

// A browse event {value: {deviceFound: {_0: {deviceInfo: {...}, endpoint: ...}}}}. Absent fields
// are left out; an empty endpoint tag leaves out the endpoint.
struct FoundDevice {
  std::optional<std::string> udid = {}, identifier = {}, name = {}, model = {};
  std::string endpoint = "device";
  bool endpointInInfo = false;
  bool withoutInfo = false;
};
qz_obj deviceFoundEvent(const FoundDevice& device);

// A create-assertion reply; an empty identifier or address is left out.
qz_obj assertionReply(const char* identifier, const char* address);

class ScriptedDaemon : public xpcstub::Peer {
 public:
  ScriptedDaemon();
  ~ScriptedDaemon() override;

  bool refuseService = false;
  std::set<std::string> refusedEndpoints;

  // Events (owned, taken) posted in order on every browse connection when its request arrives.
  void reportOnBrowse(qz_obj event);
  // Posts an event (owned, taken) on the latest browse connection.
  void post(qz_obj event);

  // How a command type is answered: with this reply (owned, taken), each time it comes…
  void answer(const std::string& type, qz_obj reply);
  // …by keeping the reply for later (sendHeld) or for the cancel of the connection…
  void hold(const std::string& type);
  // …or by reporting the connection interrupted. Unscripted commands are held.
  void interrupt(const std::string& type);
  // Answers every held message with `reply` (borrowed).
  void sendHeld(qz_obj reply);

  // "<service or endpoint tag> <message>", in arrival order.
  std::vector<std::string> messages() const;
  // The command type names of the messages on device connections, in order.
  std::vector<std::string> commands() const;
  // The service or endpoint tag of every cancelled connection, in order.
  std::vector<std::string> cancels() const;
  // Waits for `done` (checked on each message and cancel) at most `limit`.
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) const;

  bool acceptService(std::string_view service) override;
  bool acceptEndpoint(std::string_view tag) override;
  void onMessage(const xpcstub::Connection& conn, qz_obj message, xpcstub::Reply reply) override;
  void onCancel(const xpcstub::Connection& conn) override;

 private:
  enum class Mode { Reply, Hold, Interrupt };
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<qz_obj> browseEvents_;
  std::map<std::string, std::pair<Mode, qz_obj>> script_;
  std::vector<xpcstub::Reply> held_;
  std::vector<std::string> messages_, commands_, cancels_;
  std::uint64_t lastBrowse_ = 0;
};

}  // namespace morvane::nativetest
