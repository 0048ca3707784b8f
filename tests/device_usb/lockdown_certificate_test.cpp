// The simulated device's lockdown TLS as hosts other than ours meet it: the host's certificate
// and the root certificate of the pair record are accepted; any other certificate, or none, is
// refused inside the handshake with an alert the client sees at once.

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "device/usb/lockdown_client.hpp"
#include "device/usb/plist_framing.hpp"
#include "devsim/usb/pair_material.hpp"
#include "sim_fixture.hpp"

namespace morvane::devsim {
namespace {

using device::PlistPtr;

// Well above what a handshake takes on a loaded machine: a refusal that ends the wait early
// shows in the error, not in the time.
SteadyTime safetyLimit() {
  return std::chrono::steady_clock::now() + std::chrono::seconds(15);
}

struct Presented {
  std::string certPem, keyPem;  // both empty: the client presents no certificate
};

Result<PlistPtr> exchange(device::TlsSocket& socket, PlistPtr request) {
  if (auto sent = device::writeFramedPlist(socket, request.get(), safetyLimit()); !sent) return fail(sent.error());
  return device::readFramedPlist(socket, safetyLimit());
}

PlistPtr request(const char* name) {
  PlistPtr r(plist_new_dict());
  plist_dict_set_item(r.get(), "Label", plist_new_string("certificate-test"));
  plist_dict_set_item(r.get(), "Request", plist_new_string(name));
  return r;
}

// StartSession with the record's HostID, then the TLS handshake presenting `presented`, then
// ProductVersion read inside TLS.
Result<std::string> sessionPresenting(const device::DeviceEntry& entry, const std::string& hostId,
                                      const Presented& presented) {
  auto fd = device::connectToDevice(entry, device::kLockdownPort);
  if (!fd) return fail(fd.error());
  device::TlsSocket socket(std::move(*fd));
  PlistPtr start = request("StartSession");
  plist_dict_set_item(start.get(), "HostID", plist_new_string(hostId.c_str()));
  auto started = exchange(socket, std::move(start));
  if (!started) return fail(started.error());
  if (!device::dictString(started->get(), "SessionID")) return fail("no session");

  device::SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_security_level(ctx.get(), 0);
  if (!presented.certPem.empty()) {
    BIO* certBio = BIO_new_mem_buf(presented.certPem.data(), static_cast<int>(presented.certPem.size()));
    X509Ptr cert(PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr));
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(presented.keyPem.data(), static_cast<int>(presented.keyPem.size()));
    PkeyPtr key(PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr));
    BIO_free(keyBio);
    if (SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1)
      return fail("cannot load the certificate to present");
  }
  if (auto shaken = socket.handshake(ctx.get(), device::TlsRole::client, safetyLimit()); !shaken)
    return fail(shaken.error());
  PlistPtr get = request("GetValue");
  plist_dict_set_item(get.get(), "Key", plist_new_string("ProductVersion"));
  auto value = exchange(socket, std::move(get));
  if (!value) return fail(value.error());
  return device::dictString(value->get(), "Value").value_or("(no value)");
}

class LockdownCertificateTest : public SimFixture {};

TEST_F(LockdownCertificateTest, PairRecordCertificatesAreAcceptedAndOthersRefusedWithAnAlert) {
  addDevice(device(kUdidA));
  const auto material = sim_.devices().byUdid(kUdidA)->material;
  auto stranger = generatePairMaterial();
  ASSERT_TRUE(stranger.has_value()) << stranger.error().text();
  std::mutex mu;  // the device's tasks log from their own threads
  std::vector<std::string> logged;
  log::setLevel(log::Level::Debug);
  log::setSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    logged.emplace_back(line);
  });

  struct Case {
    const char* name;
    Presented presented;
    const char* failure;  // empty: the session works
  };
  const Case cases[] = {
      {"host certificate", {material->hostCertPem, material->hostKeyPem}, ""},
      {"root certificate", {material->rootCertPem, material->rootKeyPem}, ""},
      // OpenSSL's client names the alerts it received: bad_certificate (42) for a certificate
      // outside the pair record, handshake_failure (40) when the client sent none.
      {"a stranger's self-signed certificate",
       {(*stranger)->rootCertPem, (*stranger)->rootKeyPem},
       "alert bad certificate"},
      {"no certificate", {}, "alert handshake failure"},
  };
  for (const Case& c : cases) {
    auto version = sessionPresenting(entry(kUdidA), material->hostId, c.presented);
    if (*c.failure == '\0') {
      ASSERT_TRUE(version.has_value()) << c.name << ": " << version.error().text();
      EXPECT_EQ(*version, "17.4.1") << c.name;
      continue;
    }
    ASSERT_FALSE(version.has_value()) << c.name;
    EXPECT_TRUE(isError(version.error(), device::kErrTls)) << c.name << ": " << version.error().text();
    EXPECT_NE(version.error().text().find(c.failure), std::string::npos) << c.name << ": " << version.error().text();
  }
  sim_.stop();  // every device task has logged what it will
  log::setSink({});
  auto refused = [&](std::string_view what) {
    return std::count_if(logged.begin(), logged.end(),
                         [&](const std::string& l) { return l.find(what) != std::string::npos; });
  };
  EXPECT_EQ(refused("rechaza un certificado que no es del registro de emparejamiento"), 1);
  EXPECT_EQ(refused("fallo el handshake TLS con el host"), 2);
}

}  // namespace
}  // namespace morvane::devsim
