/*
 * Turns HTTP requests under /devices into calls on the simulator and its state back into JSON. The
 * handler splits the path, parses a POST body, and then lists, adds, changes, removes or reads the
 * records of a device. Creating and changing share one settings parser, which fills plain values
 * first; the simulator is touched only when the whole body was accepted. Settings travel in two
 * parts: the device configuration goes in first, then the hub and network behaviour, which need
 * the device to be registered.
 */
#include "devsim/control_api.hpp"

#include <charconv>
#include <chrono>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/api.hpp"

namespace morvane::devsim {
namespace {

using nlohmann::json;

void answer(http::ResponseWriter& w, int status, const json& body) {
  http::writeJSON(w, status, body.dump());
}
void refuse(http::ResponseWriter& w, int status, const std::string& text) {
  // The nested braces matter: a list holding one pair that starts with a string becomes a JSON
  // object, here {"error": text}, not an array.
  answer(w, status, {{"error", text}});
}

const char* linkName(Link l) {
  return l == Link::usb ? "usb" : l == Link::network ? "network" : "both";
}
const char* trustName(Trust t) {
  return t == Trust::trusted ? "trusted" : t == Trust::untrusted ? "untrusted" : "forgotten";
}
// These names work in both directions: describe writes them, and applySettings finds the value for
// an incoming word by comparing it with each name. A new enumerator needs a case here and a place
// in the list that applySettings loops over, or it can't be chosen by a client.
const char* hubFaultName(HubFault f) {
  switch (f) {
    case HubFault::None: return "none";
    case HubFault::Hang: return "hang";
    case HubFault::ErrorReply: return "error";
    case HubFault::CloseStream: return "close";
    case HubFault::Garbage: return "garbage";
  }
  return "none";
}

const char* rsdName(RsdBehaviour b) {
  switch (b) {
    case RsdBehaviour::Answer: return "answer";
    case RsdBehaviour::Silent: return "silent";
    case RsdBehaviour::Hang: return "hang";
    case RsdBehaviour::Garbage: return "garbage";
    case RsdBehaviour::ResetStream: return "reset";
    case RsdBehaviour::GoAway: return "goaway";
  }
  return "answer";
}

const char* packetFaultName(PacketFault f) {
  switch (f) {
    case PacketFault::none: return "none";
    case PacketFault::mute: return "mute";
    case PacketFault::corrupt: return "corrupt";
    case PacketFault::garbage: return "garbage";
    case PacketFault::oversized: return "oversized";
    case PacketFault::drop: return "drop";
  }
  return "none";
}

// A value other than refuse or hang reads as "none", so a new fault must be named here before
// applySettings can tell it apart.
const char* tunnelName(TunnelFault f) {
  return f == TunnelFault::refuse ? "refuse" : f == TunnelFault::hang ? "hang" : "none";
}

// An unset value is written as null, and applySettings takes null back as unset, so what describe
// shows can be posted again.
json optionalBool(const std::optional<bool>& v) {
  return v ? json(*v) : json(nullptr);
}

// The first part comes from the view passed in, while the hub part is looked up by udid at the
// time of the call. If the lookup finds no hub, the rsd, tunnel and hub keys are left out rather
// than sent as null.
json describe(Simulator& sim, const SimDeviceView& v) {
  const SimDeviceConfig& c = v.config;
  json d = {{"udid", c.udid},
            {"name", c.deviceName},
            {"product_type", c.productType},
            {"product_version", c.productVersion},
            {"link", linkName(c.link)},
            {"plugged", c.plugged},
            {"trust", trustName(c.trust)},
            {"developer_mode", optionalBool(c.developerMode)},
            {"wifi_connections", optionalBool(c.wifiConnections)},
            {"lockdown_faults",
             {{"refuse_connect", c.faults.refuseConnect},
              {"hang_handshake", c.faults.hangHandshake},
              {"hang_requests", c.faults.hangRequests},
              {"refuse_set_value", c.faults.refuseSetValue}}}};
  if (auto hub = sim.hub(c.udid)) {
    const HubBehaviour b = hub->device->hubBehaviour();
    d["rsd"] = {{"port", hub->rsdPort}, {"behaviour", rsdName(hub->rsd)}};
    d["tunnel"] = {{"fault", tunnelName(hub->tunnel)},
                   {"open", sim.tunnels().openTunnels(c.udid)},
                   {"mode", sim.packetMode() ? "packets" : "direct"}};
    d["hub"] = {{"port", hub->port},
                {"offered", hub->offered},
                {"fault", hubFaultName(b.fault)},
                {"reply_fragments", b.replyFragments}};
    // Only a direct-mode device's services have an address outside its tunnel.
    if (!hub->host.empty()) {
      d["rsd"]["address"] = hub->host + ":" + std::to_string(hub->rsdPort);
      d["hub"]["address"] = hub->host + ":" + std::to_string(hub->port);
    }
  }
  return d;
}

// Applies the settings present in `body`; the first bad value stops with its reason.
// What a change asks of the network side of a device, applied after the device table took it.
struct NetworkChange {
  // An empty field means the request didn't mention that setting, so applyNetwork leaves the
  // current behaviour alone.
  std::optional<bool> hubOffered;
  std::optional<RsdBehaviour> rsd;
  std::optional<TunnelFault> tunnel;
  std::optional<PacketFault> packets;
};

// Writes into its arguments as it reads, so a failure halfway leaves the earlier settings already
// written: callers must pass copies and drop them on failure. Keys missing from the body keep the
// value passed in, and unknown keys are ignored. `net` must arrive empty, because the checks for
// unknown words look at whether its fields got filled.
Result<bool> applySettings(const json& body, SimDeviceConfig& c, HubBehaviour& hub, NetworkChange& net) {
  try {
    if (body.contains("name")) c.deviceName = body["name"].get<std::string>();
    if (body.contains("product_type")) c.productType = body["product_type"].get<std::string>();
    if (body.contains("product_version")) c.productVersion = body["product_version"].get<std::string>();
    if (body.contains("plugged")) c.plugged = body["plugged"].get<bool>();
    if (body.contains("link")) {
      const std::string l = body["link"].get<std::string>();
      if (l == "usb")
        c.link = Link::usb;
      else if (l == "network")
        c.link = Link::network;
      else if (l == "both")
        c.link = Link::both;
      else
        return fail("link: usb, network or both");
    }
    if (body.contains("trust")) {
      const std::string t = body["trust"].get<std::string>();
      if (t == "trusted")
        c.trust = Trust::trusted;
      else if (t == "untrusted")
        c.trust = Trust::untrusted;
      else if (t == "forgotten")
        c.trust = Trust::forgotten;
      else
        return fail("trust: trusted, untrusted or forgotten");
    }
    // Both settings have three states, so null is handled before get<bool>, which would throw on
    // it; a missing key leaves the field as it was.
    for (auto [key, field] :
         {std::pair{"developer_mode", &c.developerMode}, std::pair{"wifi_connections", &c.wifiConnections}}) {
      if (!body.contains(key)) continue;
      *field = body[key].is_null() ? std::nullopt : std::optional<bool>(body[key].get<bool>());
    }
    if (body.contains("lockdown_faults")) {
      const json& f = body["lockdown_faults"];
      // The current flag is the default, so {"hang_requests": true} turns that one on and leaves
      // the other three unchanged.
      c.faults.refuseConnect = f.value("refuse_connect", c.faults.refuseConnect);
      c.faults.hangHandshake = f.value("hang_handshake", c.faults.hangHandshake);
      c.faults.hangRequests = f.value("hang_requests", c.faults.hangRequests);
      c.faults.refuseSetValue = f.value("refuse_set_value", c.faults.refuseSetValue);
    }
    if (body.contains("hub_offered")) net.hubOffered = body["hub_offered"].get<bool>();
    if (body.contains("rsd_behaviour")) {
      const std::string b = body["rsd_behaviour"].get<std::string>();
      // A word that matches no name leaves net.rsd empty, and that is what the check after the
      // loop refuses. The tunnel and packet faults below work the same way.
      for (RsdBehaviour r : {RsdBehaviour::Answer, RsdBehaviour::Silent, RsdBehaviour::Hang, RsdBehaviour::Garbage,
                             RsdBehaviour::ResetStream, RsdBehaviour::GoAway}) {
        if (b == rsdName(r)) net.rsd = r;
      }
      if (!net.rsd) return fail("rsd_behaviour: answer, silent, hang, garbage, reset or goaway");
    }
    if (body.contains("tunnel_fault")) {
      const std::string f = body["tunnel_fault"].get<std::string>();
      for (TunnelFault t : {TunnelFault::none, TunnelFault::refuse, TunnelFault::hang}) {
        if (f == tunnelName(t)) net.tunnel = t;
      }
      if (!net.tunnel) return fail("tunnel_fault: none, refuse or hang");
    }
    if (body.contains("packet_fault")) {
      const std::string f = body["packet_fault"].get<std::string>();
      for (PacketFault p : {PacketFault::none, PacketFault::mute, PacketFault::corrupt, PacketFault::garbage,
                            PacketFault::oversized, PacketFault::drop}) {
        if (f == packetFaultName(p)) net.packets = p;
      }
      if (!net.packets) return fail("packet_fault: none, mute, corrupt, garbage, oversized or drop");
    }
    if (body.contains("hub_fault")) {
      const std::string f = body["hub_fault"].get<std::string>();
      // hub.fault already holds a value before the search, so unlike the optionals above it can't
      // show whether a name matched.
      bool known = false;
      for (HubFault h :
           {HubFault::None, HubFault::Hang, HubFault::ErrorReply, HubFault::CloseStream, HubFault::Garbage}) {
        if (f == hubFaultName(h)) hub.fault = h, known = true;
      }
      if (!known) return fail("hub_fault: none, hang, error, close or garbage");
    }
    if (body.contains("hub_error")) {
      const json& e = body["hub_error"];
      hub.error.code = e.value("code", hub.error.code);
      hub.error.domain = e.value("domain", hub.error.domain);
      // Three cases: a missing description keeps the current one, null clears it, and a string
      // replaces it.
      if (e.contains("description")) {
        hub.error.description =
            e["description"].is_null() ? std::nullopt : std::optional(e["description"].get<std::string>());
      }
    }
    if (body.contains("reply_fragments")) hub.replyFragments = body["reply_fragments"].get<size_t>();
    return true;
  } catch (const json::exception& e) {
    // A value of the wrong type, such as "plugged": "yes", makes get throw; here it becomes an
    // ordinary refusal carrying the library's message.
    return fail(e.what());
  }
}

void applyNetwork(Simulator& sim, const std::string& udid, const NetworkChange& net) {
  if (net.hubOffered) (void)sim.setHubOffered(udid, *net.hubOffered);
  if (net.rsd) (void)sim.setRsdBehaviour(udid, *net.rsd);
  if (net.tunnel) (void)sim.setTunnelFault(udid, *net.tunnel);
  if (net.packets) sim.tunnels().applyPacketFault(udid, *net.packets);
}

// "?count=N&wait_ms=M" on a list of records: the answer waits until at least N records are there,
// or M milliseconds (at most kLongestWait) have passed, so a client can wait for what a device
// receives without asking again and again.
constexpr std::chrono::milliseconds kLongestWait{60'000};

// Both fields stay zero without a query, which asks for no records and no waiting time.
struct RecordWait {
  size_t count = 0;
  std::chrono::milliseconds limit{0};
};

// Takes the raw request target. "/devices/x/stops?count=3&wait_ms=90000" gives count 3 and a limit
// of 60000 ms, the cap. Pairs without "=", unknown names and values that don't start with a number
// or overflow are skipped without an error, so the defaults stand; when a name is repeated, the
// last readable value wins.
RecordWait recordWait(const std::string& target) {
  RecordWait wait;
  const size_t q = target.find('?');
  if (q == std::string::npos) return wait;
  std::string_view query(target);
  query.remove_prefix(q + 1);
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    // The extra one drops the "&". The last pair has none, so the length is clamped: for "count=3"
    // it removes 7 characters, not 8, and the loop ends.
    query.remove_prefix(std::min(query.size(), pair.size() + 1));
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = pair.substr(0, eq), value = pair.substr(eq + 1);
    uint64_t n = 0;
    if (std::from_chars(value.data(), value.data() + value.size(), n).ec != std::errc()) continue;
    if (name == "count") wait.count = n;
    if (name == "wait_ms") wait.limit = std::min(std::chrono::milliseconds(n), kLongestWait);
  }
  return wait;
}

int64_t epochMillis(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// Starts after the leading slash and drops empty pieces: "/devices/x" and "/devices//x/" both give
// devices and x, while "/" gives an empty list.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  for (size_t i = 1; i <= path.size();) {
    // At the last piece find returns npos, and the minimum turns that into the end of the path, so
    // i then passes the size and the loop stops.
    const size_t j = std::min(path.find('/', i), path.size());
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The settings in `body`, all or none: a bad value changes nothing.
Status changeDevice(Simulator& sim, const std::string& udid, const json& body) {
  const auto hub = sim.hub(udid);
  if (!hub) return fail("no device " + udid);
  HubBehaviour behaviour = hub->device->hubBehaviour();
  NetworkChange net;
  Status bad;
  auto st = sim.updateDevice(udid, [&](SimDeviceConfig& c) {
    // The settings are tried on a copy, because applySettings may fail after writing some of them;
    // the stored configuration is replaced only by a complete result.
    SimDeviceConfig next = c;
    if (auto ok = applySettings(body, next, behaviour, net); !ok) {
      bad = fail(ok.error());
      return;
    }
    c = next;
  });
  // The callback returns nothing, so a refused setting comes out through `bad`, apart from
  // updateDevice's own status. Both are checked before the hub and network are touched, which
  // keeps the change all or none.
  if (!bad) return bad;
  if (!st) return st;
  hub->device->setHubBehaviour(behaviour);
  applyNetwork(sim, udid, net);
  return {};
}

}  // namespace

Status changeDevice(Simulator& sim, const std::string& udid, std::string_view settings) {
  // With exceptions turned off, malformed text gives a discarded value instead of throwing, so one
  // test covers both bad syntax and JSON that isn't an object.
  const json body = json::parse(settings, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return fail("the settings must be a JSON object");
  // The argument is already json, so this picks the overload above and doesn't call itself.
  return changeDevice(sim, udid, body);
}

// The returned handler keeps a reference to `sim`, which must therefore outlive it. One segment
// means the collection, two a device, three one of its record lists.
http::Handler controlApi(Simulator& sim) {
  return [&sim](http::ResponseWriter& w, http::Request& r) {
    const auto parts = segments(r.path());
    if (parts.empty() || parts[0] != "devices" || parts.size() > 3) return refuse(w, 404, "no such route");
    const std::string& method = r.method();
    // Stays an empty object for methods other than POST, whose bodies aren't read.
    json body = json::object();
    if (method == "POST") {
      auto text = r.body();
      if (!text) return refuse(w, 400, text.error().text());
      body = json::parse(*text, nullptr, false);
      if (body.is_discarded() || !body.is_object()) return refuse(w, 400, "the body must be a JSON object");
    }
    if (parts.size() == 1) {
      if (method == "GET") {
        json list = json::array();
        for (const auto& udid : sim.usb().devices().udids()) {
          // The udids are listed first and looked up one by one, so a device removed in between is
          // left out of the answer.
          if (auto v = sim.usb().devices().byUdid(udid)) list.push_back(describe(sim, *v));
        }
        return answer(w, 200, list);
      }
      if (method != "POST") return refuse(w, 405, "GET or POST");
      // The type is checked here because the get below runs outside applySettings and its catch.
      if (!body.contains("udid") || !body["udid"].is_string()) return refuse(w, 400, "udid missing");
      SimDeviceConfig c;
      c.udid = body["udid"].get<std::string>();
      HubBehaviour hub;
      NetworkChange net;
      if (auto ok = applySettings(body, c, hub, net); !ok) return refuse(w, 400, ok.error().text());
      if (auto st = sim.addDevice(c); !st) return refuse(w, 409, st.error().text());
      // Hub and network settings are addressed by udid, so they wait until addDevice has
      // succeeded.
      sim.hub(c.udid)->device->setHubBehaviour(hub);
      applyNetwork(sim, c.udid, net);
      return answer(w, 200, describe(sim, *sim.usb().devices().byUdid(c.udid)));
    }
    const std::string& udid = parts[1];
    const auto hub = sim.hub(udid);
    if (!hub) return refuse(w, 404, "no device " + udid);
    if (parts.size() == 3) {
      if (method != "GET") return refuse(w, 405, "GET");
      // The count and the limit come from target(), not from the path() that was split into
      // segments.
      const RecordWait wait = recordWait(r.target());
      // The result of the wait is dropped on purpose: when time runs out the answer is still 200
      // with the records there are, so a client must check the length of the list. Stops and
      // requests behave alike; reveals answers at once, whatever the query says.
      if (parts[2] == "locations") {
        (void)hub->device->waitForLocations(wait.count, wait.limit);
        json list = json::array();
        for (const auto& l : hub->device->locations()) {
          list.push_back({{"lat", l.latitude}, {"lon", l.longitude}, {"at", epochMillis(l.at)}});
        }
        return answer(w, 200, list);
      }
      if (parts[2] == "stops") {
        (void)hub->device->waitForStops(wait.count, wait.limit);
        json list = json::array();
        for (const auto at : hub->device->stopTimes()) list.push_back({{"at", epochMillis(at)}});
        return answer(w, 200, list);
      }
      if (parts[2] == "reveals") return answer(w, 200, {{"reveals", sim.usb().devices().revealRequests(udid)}});
      if (parts[2] == "requests") {
        (void)sim.usb().devices().waitForRequests(udid, wait.count, wait.limit);
        return answer(w, 200, sim.usb().devices().requests(udid));
      }
      return refuse(w, 404, "no such route");
    }
    if (method == "DELETE") {
      if (auto st = sim.removeDevice(udid); !st) return refuse(w, 404, st.error().text());
      return answer(w, 200, {{"removed", udid}});
    }
    if (method == "GET") return answer(w, 200, describe(sim, *sim.usb().devices().byUdid(udid)));
    if (method != "POST") return refuse(w, 405, "GET, POST or DELETE");
    if (auto st = changeDevice(sim, udid, body); !st) return refuse(w, 400, st.error().text());
    // The device is looked up again after the change, so the answer shows what was stored rather
    // than what was asked for.
    return answer(w, 200, describe(sim, *sim.usb().devices().byUdid(udid)));
  };
}

}  // namespace morvane::devsim
