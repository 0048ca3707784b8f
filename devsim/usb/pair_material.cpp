#include "devsim/usb/pair_material.hpp"

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>


#include "device/usb/plist.hpp"
#include "device/usb/uuid.hpp"

namespace morvane::devsim {

namespace {

constexpr long kValiditySeconds = 10L * 365 * 24 * 3600;

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

std::string certPem(X509* cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  return bioText(bio.get());
}

// PKCS#1 "RSA PUBLIC KEY": the form the host's pairing code reads.
std::string rsaPublicPem(EVP_PKEY* key) {
  std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> ctx(
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr),
      &OSSL_ENCODER_CTX_free);
  unsigned char* data = nullptr;
  size_t len = 0;
  if (!ctx || OSSL_ENCODER_to_data(ctx.get(), &data, &len) != 1) return {};
  std::string out(reinterpret_cast<char*>(data), len);
  OPENSSL_free(data);
  return out;
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A v3 certificate for `subject`, signed by issuerKey; issuer null makes it self-signed.
X509Ptr makeCert(EVP_PKEY* subject, EVP_PKEY* issuerKey, X509* issuer, bool ca) {
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
  X509_set_pubkey(cert.get(), subject);
  X509* signer = issuer ? issuer : cert.get();
  bool ok = addExtension(cert.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
            addExtension(cert.get(), signer, NID_subject_key_identifier, "hash") &&
            (ca || addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment"));
  if (!ok || X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) return nullptr;
  return cert;
}

// Signed by the root, for the key it carries, and not yet expired.
bool issuedFor(X509* cert, EVP_PKEY* key, EVP_PKEY* rootKey) {
  return X509_verify(cert, rootKey) == 1 && X509_check_private_key(cert, key) == 1 &&
         X509_cmp_current_time(X509_get0_notAfter(cert)) > 0;
}

}  // namespace

std::string keyPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio.get());
}

std::string randomUuid() {
  // Lockdown ids only need to differ; a failing random source leaves an all-zero one.
  return device::randomUuid().value_or("00000000-0000-0000-0000-000000000000");
}

Result<std::shared_ptr<const PairMaterial>> generatePairMaterial() {
  PkeyPtr rootKey(EVP_RSA_gen(kRsaBits));
  PkeyPtr hostKey(EVP_RSA_gen(kRsaBits));
  PkeyPtr deviceKey(EVP_RSA_gen(kRsaBits));
  if (!rootKey || !hostKey || !deviceKey) return fail("devsim: cannot generate RSA keys");
  X509Ptr root = makeCert(rootKey.get(), rootKey.get(), nullptr, true);
  if (!root) return fail("devsim: cannot make the root certificate");
  X509Ptr host = makeCert(hostKey.get(), rootKey.get(), root.get(), false);
  X509Ptr device = makeCert(deviceKey.get(), rootKey.get(), root.get(), false);
  if (!host || !device) return fail("devsim: cannot make the certificates");
  return assemblePairMaterial(std::move(rootKey), std::move(root), std::move(hostKey), std::move(host),
                              std::move(deviceKey), std::move(device), randomUuid());
}

Result<std::shared_ptr<const PairMaterial>> assemblePairMaterial(PkeyPtr rootKey, X509Ptr root, PkeyPtr hostKey,
                                                                 X509Ptr host, PkeyPtr deviceKey, X509Ptr device,
                                                                 std::string hostId) {
  if (!rootKey || !root || !hostKey || !host || !deviceKey || !device || hostId.empty())
    return fail("devsim: incomplete pair material");
  if (!issuedFor(root.get(), rootKey.get(), rootKey.get()) || !issuedFor(host.get(), hostKey.get(), rootKey.get()) ||
      !issuedFor(device.get(), deviceKey.get(), rootKey.get()))
    return fail("devsim: the certificates do not match their keys and root");
  auto m = std::make_shared<PairMaterial>();
  m->rootCertPem = certPem(root.get());
  m->rootKeyPem = keyPem(rootKey.get());
  m->hostCertPem = certPem(host.get());
  m->hostKeyPem = keyPem(hostKey.get());
  m->deviceCertPem = certPem(device.get());
  m->devicePublicKeyPem = rsaPublicPem(deviceKey.get());
  if (m->devicePublicKeyPem.empty()) return fail("devsim: cannot encode the device public key");
  m->hostId = std::move(hostId);
  m->deviceKey = std::move(deviceKey);
  m->deviceCert = std::move(device);
  m->rootCert = std::move(root);
  m->hostCert = std::move(host);
  return std::shared_ptr<const PairMaterial>(std::move(m));
}

std::string pairRecordBytes(const PairMaterial& m, const std::string& hostId, const std::string& systemBuid,
                            const std::string& wifiMac) {
  using device::PlistPtr;
  PlistPtr dict(plist_new_dict());
  auto data = [&](const char* key, const std::string& v) {
    plist_dict_set_item(dict.get(), key, plist_new_data(v.data(), v.size()));
  };
  data("DeviceCertificate", m.deviceCertPem);
  data("HostCertificate", m.hostCertPem);
  data("HostPrivateKey", m.hostKeyPem);
  data("RootCertificate", m.rootCertPem);
  data("RootPrivateKey", m.rootKeyPem);
  plist_dict_set_item(dict.get(), "HostID", plist_new_string(hostId.c_str()));
  plist_dict_set_item(dict.get(), "SystemBUID", plist_new_string(systemBuid.c_str()));
  plist_dict_set_item(dict.get(), "WiFiMACAddress", plist_new_string(wifiMac.c_str()));
  return device::plistToBinary(dict.get());
}

}  // namespace morvane::devsim
