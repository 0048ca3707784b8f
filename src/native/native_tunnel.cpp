#include "native/native_tunnel.hpp"

#include <fmt/format.h>

#include <thread>

#include "base/log.hpp"
#include "native/browse_registry.hpp"
#include "base/duration_text.hpp"

namespace morvane::native {
namespace {

constexpr const char* kPairCommand = "RemotePairing.InitiatePairingCommand";
constexpr const char* kCreateAssertion = "RemotePairing.CreateAssertionCommand";
constexpr const char* kReleaseAssertion = "RemotePairing.ReleaseAssertionRequest";
// The daemon answers a repeated pairing of an already paired device with this code.
constexpr std::int64_t kAlreadyPaired = 1002;

void cancel(XpcObject& conn) {
  if (!conn) return;
  qz_cancel(conn.get());
  conn.reset();
}

// The earliest matching device the daemon reports before the deadline, polled.
std::optional<nativeDevice> awaitDevice(std::string_view udid, const NativeOptions& options) {
  const auto deadline = std::chrono::steady_clock::now() + options.browseWait;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(options.browsePoll);
    if (auto device = browseRegistry().firstMatch(udid)) return device;
  }
  return std::nullopt;
}

}  // namespace

NativeTunnel::~NativeTunnel() { Close(); }

XpcObject NativeTunnel::request(const char* typeName, const std::function<void(qz_obj)>& build) {
  XpcObject args(qz_dict_new());
  if (build) build(args.get());
  return XpcObject(qz_request(deviceConn.get(), typeName, args.get(), options_.requestLimit.count()));
}

Status NativeTunnel::pair() {
  XpcObject reply = request(kPairCommand, [](qz_obj args) { qz_dict_set_bool(args, "requireNonInteractive", false); });
  if (!reply) return fail("InitiatePairing no respondió en " + durationText(options_.requestLimit));
  if (qz_obj error = qz_dict_get(reply.get(), "error")) {
    const std::int64_t code = qz_dict_int64(error, "code");
    if (code != kAlreadyPaired) return fail(fmt::format("emparejamiento fallido (código {})", code));
  }
  return {};
}

Status NativeTunnel::assertTunnel() {
  XpcObject reply = request(kCreateAssertion, [](qz_obj args) { qz_dict_set_int64(args, "flags", 0); });
  if (!reply) return fail("CreateAssertion no respondió en " + durationText(options_.requestLimit));
  qz_obj response = qz_dict_get(reply.get(), "response");
  if (response == nullptr) return fail("CreateAssertion no devolvió 'response'");
  // Kept before the checks below, so that Close hands a granted assertion back even when they fail.
  if (qz_obj id = qz_dict_get(response, "assertionIdentifier")) assertion.reset(qz_retain(id));
  qz_obj info = qz_dict_get(response, "info");
  if (info == nullptr) return fail("CreateAssertion no devolvió 'info'");
  const char* address = qz_dict_string(info, "tunnelIPAddress");
  Address = address != nullptr ? address : "";
  if (Address.empty()) return fail("CreateAssertion no devolvió tunnelIPAddress");
  return {};
}

void NativeTunnel::Close() {
  if (assertion && deviceConn) {
    // Whatever the daemon answers, the assertion is ours no more.
    request(kReleaseAssertion, [this](qz_obj args) { qz_dict_set_value(args, "assertionIdentifier", assertion.get()); });
  }
  assertion.reset();
  cancel(deviceConn);
  cancel(browseConn);
}

Result<std::vector<int>> NativeTunnel::RSDPorts() const { return findRSDPorts(Address, options_.nettop); }

Result<std::unique_ptr<NativeTunnel>> OpenNativeTunnel(std::string_view udid, const NativeOptions& options) {
  BrowseRegistry& registry = browseRegistry();
  if (!registry.begin()) return fail("ya hay un browse en curso");
  // Declared first so that clearing the flag is the last thing done on every way out.
  struct EndBrowse {
    BrowseRegistry& registry;
    ~EndBrowse() { registry.end(); }
  } endBrowse{registry};

  XpcObject browse(qz_open_browse(kPairingService));
  if (!browse) return fail("no se pudo abrir la conexión con remotepairingd");
  qz_send_browse(browse.get());

  std::optional<nativeDevice> device = awaitDevice(udid, options);
  if (!device) {
    cancel(browse);
    return fail("remotepairingd no reportó ningún dispositivo");
  }
  // The endpoint is borrowed from the found list, which keeps it until the next browse starts:
  // not before this call clears the browsing flag.
  XpcObject deviceConn(qz_connect_endpoint(device->endpoint));
  if (!deviceConn) {
    cancel(browse);
    return fail("no se pudo abrir la conexión con el dispositivo");
  }

  std::unique_ptr<NativeTunnel> tunnel(new NativeTunnel(options, std::move(browse), std::move(deviceConn)));
  tunnel->Udid = device->udid;
  tunnel->Name = device->name;
  tunnel->Model = device->model;
  if (auto paired = tunnel->pair(); !paired) {
    tunnel->Close();
    return fail(paired.error());
  }
  if (auto asserted = tunnel->assertTunnel(); !asserted) {
    tunnel->Close();
    return fail(asserted.error());
  }
  log::debug("tunel nativo abierto", {{"addr", tunnel->Address}, {"udid", tunnel->Udid}});
  return tunnel;
}

}  // namespace morvane::native
