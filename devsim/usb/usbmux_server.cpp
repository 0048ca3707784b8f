#include "devsim/usb/usbmux_server.hpp"

#include <arpa/inet.h>

#include <chrono>
#include <map>
#include <vector>

#include "devsim/usb/framing.hpp"
#include "devsim/usb/lockdown_server.hpp"

namespace morvane::devsim {

using device::dictString;
using device::dictUint;
using device::PlistPtr;

namespace {

constexpr uint64_t kUsbSpeed = 480000000;
constexpr uint8_t kBsdSockaddrInLen = 16;
constexpr uint8_t kBsdAfInet = 2;

bool hasUsb(const SimDeviceView& d) {
  return d.config.link != Link::network;
}
bool hasNetwork(const SimDeviceView& d) {
  return d.config.link != Link::usb;
}

plist_t attachedEntry(const SimDeviceView& d, bool usb) {
  uint32_t handle = usb ? d.usbHandle : d.networkHandle;
  plist_t props = plist_new_dict();
  plist_dict_set_item(props, "ConnectionType", plist_new_string(usb ? "USB" : "Network"));
  plist_dict_set_item(props, "DeviceID", plist_new_uint(handle));
  plist_dict_set_item(props, "SerialNumber", plist_new_string(d.config.udid.c_str()));
  if (usb) {
    plist_dict_set_item(props, "ConnectionSpeed", plist_new_uint(kUsbSpeed));
    plist_dict_set_item(props, "LocationID", plist_new_uint(handle));
    plist_dict_set_item(props, "ProductID", plist_new_uint(kUsbProductId));
  } else {
    // A BSD sockaddr_in (length byte first) for 127.0.0.<networkHost>.
    const char addr[16] = {static_cast<char>(kBsdSockaddrInLen), kBsdAfInet, 0, 0, 127, 0, 0,
                           static_cast<char>(d.networkHost)};
    plist_dict_set_item(props, "NetworkAddress", plist_new_data(addr, sizeof addr));
    std::string service = d.config.wifiAddress + "@fe80::1._apple-mobdev2._tcp.local.";
    plist_dict_set_item(props, "EscapedFullServiceName", plist_new_string(service.c_str()));
  }
  plist_t entry = plist_new_dict();
  plist_dict_set_item(entry, "DeviceID", plist_new_uint(handle));
  plist_dict_set_item(entry, "MessageType", plist_new_string("Attached"));
  plist_dict_set_item(entry, "Properties", props);
  return entry;
}

class UsbmuxClient {
 public:
  UsbmuxClient(Conn& conn, DeviceTable& table, ServiceRegistry& services, const ServerTimings& timings)
      : conn_(conn), table_(table), services_(services), timings_(timings) {}

  void run() {
    for (;;) {
      auto message = readUsbmux(conn_, deadlineAfter(timings_.idle));
      if (!message) return;
      tag_ = message->tag;
      if (!handle(message->body.get())) return;
    }
  }

 private:
  // False when the connection ends (or became a device connection that has ended).
  bool handle(plist_t body) {
    std::string type = dictString(body, "MessageType").value_or("");
    if (type == "ListDevices") return listDevices();
    if (type == "ReadBUID") {
      PlistPtr reply(plist_new_dict());
      plist_dict_set_item(reply.get(), "BUID", plist_new_string(table_.systemBuid().c_str()));
      return send(reply.get());
    }
    if (type == "ReadPairRecord") {
      auto id = dictString(body, "PairRecordID");
      if (!id) return result(kResultInvalidArgument);
      auto device = table_.byUdid(*id);
      if (!device || !device->pairRecord) return result(kResultBadDevice);
      PlistPtr reply(plist_new_dict());
      plist_dict_set_item(reply.get(), "PairRecordData",
                          plist_new_data(device->pairRecord->data(), device->pairRecord->size()));
      return send(reply.get());
    }
    if (type == "SavePairRecord") {
      auto id = dictString(body, "PairRecordID");
      auto data = device::dictData(body, "PairRecordData");
      if (!id || !data || data->empty()) return result(kResultInvalidArgument);
      table_.savePairRecord(*id, std::move(*data));
      return result(kResultOk);
    }
    if (type == "DeletePairRecord") {
      auto id = dictString(body, "PairRecordID");
      if (!id) return result(kResultInvalidArgument);
      return result(table_.deletePairRecord(*id) ? kResultOk : kResultBadDevice);
    }
    if (type == "Connect") return connect(body);
    if (type == "Listen") return listen();
    return result(kResultBadCommand);
  }

  bool listDevices() {
    PlistPtr reply(plist_new_dict());
    plist_t list = plist_new_array();
    for (const SimDeviceView& d : table_.plugged()) {
      if (hasUsb(d)) plist_array_append_item(list, attachedEntry(d, true));
      if (hasNetwork(d)) plist_array_append_item(list, attachedEntry(d, false));
    }
    plist_dict_set_item(reply.get(), "DeviceList", list);
    return send(reply.get());
  }

  // The connection turns into a stream of device events: Attached for every listed entry, then
  // Attached, Detached and Paired as the table changes, until the client goes.
  bool listen() {
    if (!result(kResultOk)) return false;
    auto news = std::make_shared<Waker>();
    table_.watch(news);
    std::map<uint32_t, bool> told;  // entry handle → whether the device was paired when told
    for (;;) {
      news->clear();
      if (!announce(told)) return false;
      auto woke = conn_.waitForNewsOrPeer(news->fd());
      // A listening client sends nothing more: anything it sends ends the connection.
      if (!woke || !*woke) return false;
    }
  }

  bool announce(std::map<uint32_t, bool>& told) {
    struct Listed {
      const SimDeviceView* device;
      bool usb;
      bool paired;
    };
    const std::vector<SimDeviceView> plugged = table_.plugged();
    std::vector<std::pair<uint32_t, Listed>> now;
    for (const SimDeviceView& d : plugged) {
      const bool paired = table_.hasPairRecord(d.config.udid);
      if (hasUsb(d)) now.push_back({d.usbHandle, {&d, true, paired}});
      if (hasNetwork(d)) now.push_back({d.networkHandle, {&d, false, paired}});
    }
    std::map<uint32_t, bool> next;
    for (const auto& [handle, l] : now) next[handle] = l.paired;
    for (const auto& [handle, paired] : told)
      if (!next.contains(handle) && !event("Detached", handle)) return false;
    for (const auto& [handle, l] : now) {
      auto was = told.find(handle);
      bool sent = true;
      if (was == told.end()) {
        PlistPtr entry(attachedEntry(*l.device, l.usb));
        sent = send(entry.get(), 0);
      } else if (l.paired && !was->second) {
        sent = event("Paired", handle);
      }
      if (!sent) return false;
    }
    told = std::move(next);
    return true;
  }

  bool event(const char* type, uint32_t handle) {
    PlistPtr message(plist_new_dict());
    plist_dict_set_item(message.get(), "MessageType", plist_new_string(type));
    plist_dict_set_item(message.get(), "DeviceID", plist_new_uint(handle));
    return send(message.get(), 0);
  }

  bool connect(plist_t body) {
    auto handle = dictUint(body, "DeviceID");
    auto portNumber = dictUint(body, "PortNumber");
    if (!handle || !portNumber) return result(kResultInvalidArgument);
    // The client stores the port in network byte order inside a plain integer.
    uint16_t port = ntohs(static_cast<uint16_t>(*portNumber));
    auto device = table_.byHandle(static_cast<uint32_t>(*handle));
    bool linked = device && ((*handle == device->usbHandle && hasUsb(*device)) ||
                             (*handle == device->networkHandle && hasNetwork(*device)));
    if (!linked || !device->config.plugged) return result(kResultBadDevice);
    const std::string& udid = device->config.udid;
    if (port == kLockdownPort) {
      if (device->config.faults.refuseConnect) return result(kResultConnectionRefused);
      if (!result(kResultOk)) return false;
      table_.recordRequest(udid, "Connect lockdown");
      serveLockdown(udid, conn_, table_, services_, timings_);
      return false;
    }
    auto offer = services_.takePort(udid, port);
    if (!offer) return result(kResultConnectionRefused);
    if (!result(kResultOk)) return false;
    if (offer->tls && !conn_.startTls(*device->material, deadlineAfter(timings_.idle))) return false;
    offer->serve(*device, conn_);
    return false;
  }

  bool result(uint64_t number) {
    PlistPtr reply(plist_new_dict());
    plist_dict_set_item(reply.get(), "MessageType", plist_new_string("Result"));
    plist_dict_set_item(reply.get(), "Number", plist_new_uint(number));
    return send(reply.get());
  }

  bool send(plist_t reply) { return send(reply, tag_); }
  // Events of a listening connection carry tag 0.
  bool send(plist_t message, uint32_t tag) {
    return writeUsbmux(conn_, tag, message, deadlineAfter(timings_.write)).has_value();
  }

  Conn& conn_;
  DeviceTable& table_;
  ServiceRegistry& services_;
  const ServerTimings& timings_;
  uint32_t tag_ = 0;
};

}  // namespace

void serveUsbmuxClient(Conn& conn, DeviceTable& table, ServiceRegistry& services, const ServerTimings& timings) {
  UsbmuxClient(conn, table, services, timings).run();
}

}  // namespace morvane::devsim
