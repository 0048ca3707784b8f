#include "device/usb/lockdown_client.hpp"

#include <openssl/pem.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "device/usb/lockdown_error.hpp"
#include "device/usb/plist_framing.hpp"

namespace morvane::device {

const Error& kErrMissingValue = Error::lasting("lockdown: missing value");
const Error& kErrNotTrusted = Error::lasting("lockdown: not trusted");
const Error& kErrDeviceLocked = Error::lasting("lockdown: device locked");

namespace {

// The refusals a user can act on: trust this computer again, or unlock the device.
const Error* refusalKind(std::string_view name) {
  static constexpr std::string_view kTrust[] = {
      "InvalidHostID",     "MissingHostID",     "PairingDialogResponsePending",
      "UserDeniedPairing", "InvalidPairRecord", "MissingPairRecord"};
  if (std::ranges::find(kTrust, name) != std::end(kTrust)) return &kErrNotTrusted;
  if (name == "PasswordProtected" || name == "EscrowLocked") return &kErrDeviceLocked;
  return nullptr;
}

// How long a client that nobody stopped waits for the device to end its session.
constexpr std::chrono::milliseconds kCloseLimit{2000};

PlistPtr request(const char* name) {
  PlistPtr dict(plist_new_dict());
  plist_dict_set_item(dict.get(), "Label", plist_new_string(kLockdownLabel));
  plist_dict_set_item(dict.get(), "Request", plist_new_string(name));
  return dict;
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The pair record's root certificate and key, which the device expects the host to present.
Result<SslCtxPtr> hostTlsContext(plist_t record) {
  auto certPem = dictData(record, "RootCertificate");
  auto keyPem = dictData(record, "RootPrivateKey");
  if (!certPem || !keyPem) return fail("the pair record has no root certificate and key");
  BioPtr certBio(BIO_new_mem_buf(certPem->data(), static_cast<int>(certPem->size())));
  BioPtr keyBio(BIO_new_mem_buf(keyPem->data(), static_cast<int>(keyPem->size())));
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
  if (!cert || !key) return fail("the pair record's root certificate or key cannot be read");
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return fail("tls: no context");
  // Records made by older hosts are signed with SHA-1, and devices before iOS 10 speak TLS 1.0.
  SSL_CTX_set_security_level(ctx.get(), 0);
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
  // The device's own certificate is not checked (nothing we hold vouches for it); the device
  // checks ours, and accepts the session only for the record's HostID.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  if (SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1 ||
      SSL_CTX_check_private_key(ctx.get()) != 1)
    return fail("the pair record's root certificate and key do not belong together");
  return ctx;
}

}  // namespace

Result<LockdownClient> LockdownClient::start(const DeviceEntry& entry, SteadyTime deadline) {
  const std::string& udid = entry.serialNumber;
  auto record = readPairRecord(udid);
  if (!record) return fail(record.error());
  auto hostId = dictString(record->get(), "HostID");
  if (!hostId) return fail("lockdown: the pair record of " + udid + " has no HostID");
  auto tls = hostTlsContext(record->get());
  if (!tls) return fail("lockdown: " + udid + ": " + tls.error().text());
  auto fd = connectToDevice(entry, kLockdownPort);
  if (!fd) return fail(fd.error());
  LockdownClient client(entry, std::make_unique<TlsSocket>(std::move(*fd)), std::move(*tls));

  PlistPtr start = request("StartSession");
  plist_dict_set_item(start.get(), "HostID", plist_new_string(hostId->c_str()));
  if (auto buid = dictString(record->get(), "SystemBUID"))
    plist_dict_set_item(start.get(), "SystemBUID", plist_new_string(buid->c_str()));
  auto reply = client.exchange("lockdown: StartSession", std::move(start), deadline);
  if (!reply) return fail(reply.error());
  if (dictBool(reply->get(), "EnableSessionSSL").value_or(false)) {
    if (auto shaken = client.socket_->handshake(client.tls_.get(), TlsRole::client, deadline); !shaken)
      return fail(Error::wrapping(shaken.error(), "lockdown: session with " + udid + ": " + shaken.error().text()));
  }
  client.sessionId_ = dictString(reply->get(), "SessionID").value_or("");
  return client;
}

LockdownClient::~LockdownClient() {
  if (socket_) stop(std::chrono::steady_clock::now() + kCloseLimit);
}

Result<PlistPtr> LockdownClient::exchange(const std::string& what, PlistPtr message, SteadyTime deadline) {
  const std::string name = dictString(message.get(), "Request").value_or("");
  auto reply = [&]() -> Result<PlistPtr> {
    if (auto sent = writeFramedPlist(*socket_, message.get(), deadline); !sent) return fail(sent.error());
    return readFramedPlist(*socket_, deadline);
  }();
  if (!reply) {
    sessionId_.clear();  // the stream is cut mid-exchange: nothing more can be said on it
    return fail(Error::wrapping(reply.error(), what + ": " + reply.error().text()));
  }
  if (dictString(reply->get(), "Request") != name) return fail(what + ": the answer is not for this request");
  if (auto error = dictString(reply->get(), "Error")) {
    const std::string text = what + ": " + lockdownErrorText(*error);
    if (*error == "MissingValue") return fail(Error::wrapping(kErrMissingValue, text));
    if (const Error* kind = refusalKind(*error)) return fail(Error(text).as(*kind));
    return fail(text);
  }
  return reply;
}

static std::string valueName(const std::string& domain, const std::string& key) {
  return domain.empty() ? key : domain + " " + key;
}

static void setTarget(plist_t request, const std::string& domain, const std::string& key) {
  if (!domain.empty()) plist_dict_set_item(request, "Domain", plist_new_string(domain.c_str()));
  if (!key.empty()) plist_dict_set_item(request, "Key", plist_new_string(key.c_str()));
}

Result<PlistPtr> LockdownClient::getValue(const std::string& domain, const std::string& key, SteadyTime deadline) {
  const std::string what = "lockdown: GetValue " + valueName(domain, key);
  PlistPtr get = request("GetValue");
  setTarget(get.get(), domain, key);
  auto reply = exchange(what, std::move(get), deadline);
  if (!reply) return fail(reply.error());
  plist_t value = plist_dict_get_item(reply->get(), "Value");
  // An answer without a Value is how some devices say "absent".
  if (!value) return fail(Error::wrapping(kErrMissingValue, what + ": " + lockdownErrorText("MissingValue")));
  return plistCopy(value);
}

Status LockdownClient::setValue(const std::string& domain, const std::string& key, PlistPtr value,
                                SteadyTime deadline) {
  PlistPtr set = request("SetValue");
  setTarget(set.get(), domain, key);
  plist_dict_set_item(set.get(), "Value", value.release());
  auto reply = exchange("lockdown: SetValue " + valueName(domain, key), std::move(set), deadline);
  if (!reply) return fail(reply.error());
  return {};
}

Result<std::unique_ptr<TlsSocket>> LockdownClient::startService(const std::string& name, SteadyTime deadline) {
  const std::string what = "lockdown: StartService " + name;
  PlistPtr start = request("StartService");
  plist_dict_set_item(start.get(), "Service", plist_new_string(name.c_str()));
  auto reply = exchange(what, std::move(start), deadline);
  if (!reply) return fail(reply.error());
  const uint64_t port = dictUint(reply->get(), "Port").value_or(0);
  if (port == 0 || port > std::numeric_limits<uint16_t>::max()) return fail(what + ": the device gave no port");
  auto fd = connectToDevice(entry_, static_cast<uint16_t>(port));
  if (!fd) return fail(Error::wrapping(fd.error(), name + ": " + fd.error().text()));
  auto service = std::make_unique<TlsSocket>(std::move(*fd));
  if (dictBool(reply->get(), "EnableServiceSSL").value_or(false)) {
    if (auto shaken = service->handshake(tls_.get(), TlsRole::client, deadline); !shaken)
      return fail(Error::wrapping(shaken.error(), name + ": " + shaken.error().text()));
  }
  return service;
}

void LockdownClient::stop(SteadyTime deadline) {
  if (sessionId_.empty()) return;
  PlistPtr stopRequest = request("StopSession");
  plist_dict_set_item(stopRequest.get(), "SessionID", plist_new_string(sessionId_.c_str()));
  if (exchange("lockdown: StopSession", std::move(stopRequest), deadline)) socket_->endTls(deadline);
  sessionId_.clear();
}

}  // namespace morvane::device
