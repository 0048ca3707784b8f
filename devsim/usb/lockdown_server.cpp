#include "devsim/usb/lockdown_server.hpp"

#include <chrono>

#include "devsim/usb/framing.hpp"
#include "devsim/usb/lockdown_values.hpp"
#include "devsim/usb/pair_material.hpp"

namespace morvane::devsim {

using device::dictString;
using device::PlistPtr;

namespace {

class LockdownConnection {
 public:
  LockdownConnection(const std::string& udid, Conn& conn, DeviceTable& table, ServiceRegistry& services,
                     const ServerTimings& timings)
      : udid_(udid), conn_(conn), table_(table), services_(services), timings_(timings) {}

  void run() {
    for (;;) {
      auto request = readFramedPlist(conn_, deadlineAfter(timings_.idle));
      if (!request) return;
      auto device = table_.byUdid(udid_);
      if (!device || !device->config.plugged) return;
      if (!handle(*device, request->get())) return;
    }
  }

 private:
  // Answers one request; false ends the connection.
  bool handle(const SimDeviceView& device, plist_t request) {
    std::string name = dictString(request, "Request").value_or("");
    std::string domain = dictString(request, "Domain").value_or("");
    std::string key = dictString(request, "Key").value_or("");
    std::string service = dictString(request, "Service").value_or("");
    std::string entry = name;
    for (const std::string* part : {&domain, &key, &service})
      if (!part->empty()) entry += " " + *part;
    table_.recordRequest(udid_, entry);

    PlistPtr reply(plist_new_dict());
    plist_dict_set_item(reply.get(), "Request", plist_new_string(name.c_str()));
    auto error = [&](const char* text) {
      plist_dict_set_item(reply.get(), "Error", plist_new_string(text));
      return send(reply.get());
    };
    if (inSession_ && device.config.faults.hangRequests && name != "StopSession") {
      conn_.hangUntilClosed();
      return false;
    }

    if (name == "QueryType") {
      plist_dict_set_item(reply.get(), "Type", plist_new_string("com.apple.mobile.lockdown"));
      return send(reply.get());
    }
    if (name == "GetValue") return getValue(device, domain, key, reply.get()) && send(reply.get());
    if (name == "SetValue") {
      if (!inSession_) return error("SessionInactive");
      if (device.config.faults.refuseSetValue) return error("SetProhibited");
      plist_t value = plist_dict_get_item(request, "Value");
      if (domain != kWirelessDomain || key != "EnableWifiConnections" || !value ||
          plist_get_node_type(value) != PLIST_BOOLEAN)
        return error("SetProhibited");
      uint8_t on = 0;
      plist_get_bool_val(value, &on);
      table_.setWifiConnections(udid_, on != 0);
      return send(reply.get());
    }
    if (name == "StartSession") return startSession(device, request, reply.get());
    if (name == "StopSession") {
      if (!inSession_) return error("SessionInactive");
      inSession_ = false;
      return send(reply.get()) && conn_.endTlsAfterPeer(deadlineAfter(timings_.idle)).has_value();
    }
    if (name == "StartService") {
      if (!inSession_) return error("SessionInactive");
      auto offer = services_.find(service, device);
      if (!offer) return error("InvalidService");
      bool tls = offer->tls;
      uint16_t port = services_.openPort(udid_, std::move(*offer));
      plist_dict_set_item(reply.get(), "Service", plist_new_string(service.c_str()));
      plist_dict_set_item(reply.get(), "Port", plist_new_uint(port));
      plist_dict_set_item(reply.get(), "EnableServiceSSL", plist_new_bool(tls ? 1 : 0));
      return send(reply.get());
    }
    // Accepting a pairing needs the user; the simulated user never answers.
    if (name == "Pair") return error("PairingDialogResponsePending");
    if (name == "Goodbye") {
      send(reply.get());
      return false;
    }
    return error("InvalidRequest");
  }

  bool getValue(const SimDeviceView& device, const std::string& domain, const std::string& key, plist_t reply) {
    if (!domain.empty()) plist_dict_set_item(reply, "Domain", plist_new_string(domain.c_str()));
    if (!key.empty()) plist_dict_set_item(reply, "Key", plist_new_string(key.c_str()));
    if (!inSession_ && !isPublicValue(domain, key)) {
      plist_dict_set_item(reply, "Error", plist_new_string("GetProhibited"));
      return true;
    }
    // lockdownd answers a domain it does not hold as it answers a key it does not have: MissingValue.
    auto values = domainValues(device, domain);
    plist_t value = !values ? nullptr : key.empty() ? values->get() : plist_dict_get_item(values->get(), key.c_str());
    if (!value)
      plist_dict_set_item(reply, "Error", plist_new_string("MissingValue"));
    else
      plist_dict_set_item(reply, "Value", plist_copy(value));
    return true;
  }

  bool startSession(const SimDeviceView& device, plist_t request, plist_t reply) {
    if (inSession_) {
      plist_dict_set_item(reply, "Error", plist_new_string("SessionActive"));
      return send(reply);
    }
    if (dictString(request, "HostID").value_or("") != device.material->hostId) {
      plist_dict_set_item(reply, "Error", plist_new_string("InvalidHostID"));
      return send(reply);
    }
    plist_dict_set_item(reply, "SessionID", plist_new_string(randomUuid().c_str()));
    plist_dict_set_item(reply, "EnableSessionSSL", plist_new_bool(1));
    if (!send(reply)) return false;
    if (device.config.faults.hangHandshake) {
      conn_.hangUntilClosed();
      return false;
    }
    if (!conn_.startTls(*device.material, deadlineAfter(timings_.idle))) return false;
    inSession_ = true;
    return true;
  }

  bool send(plist_t reply) { return writeFramedPlist(conn_, reply, deadlineAfter(timings_.write)).has_value(); }

  const std::string& udid_;
  Conn& conn_;
  DeviceTable& table_;
  ServiceRegistry& services_;
  const ServerTimings& timings_;
  bool inSession_ = false;
};

}  // namespace

void serveLockdown(const std::string& udid, Conn& conn, DeviceTable& table, ServiceRegistry& services,
                   const ServerTimings& timings) {
  LockdownConnection(udid, conn, table, services, timings).run();
}

}  // namespace morvane::devsim
