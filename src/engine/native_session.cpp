#include "engine/native_session.hpp"

namespace morvane {
namespace {

class PairingDaemonSession final : public NativeSession {
 public:
  explicit PairingDaemonSession(std::unique_ptr<native::NativeTunnel> tunnel) : tunnel_(std::move(tunnel)) {
    Udid = tunnel_->Udid;
    Name = tunnel_->Name;
    Model = tunnel_->Model;
    Address = tunnel_->Address;
  }
  Result<std::vector<int>> RSDPorts() override { return tunnel_->RSDPorts(); }
  void Close() override { tunnel_->Close(); }

 private:
  std::unique_ptr<native::NativeTunnel> tunnel_;
};

}  // namespace

NativeOpener pairingDaemonOpener(native::NativeOptions options) {
  return [options]() -> Result<std::unique_ptr<NativeSession>> {
    auto tunnel = native::OpenNativeTunnel("", options);
    if (!tunnel) return fail(tunnel.error());
    return std::make_unique<PairingDaemonSession>(std::move(*tunnel));
  };
}

}  // namespace morvane
