#pragma once
// The keys and certificates one simulated device shares with the host it trusts: a root (RSA,
// self-signed CA), the host's certificate and the device's certificate, both signed by the root.
// The host's pair record carries all of them but the device key; the device keeps its key, the
// record's HostID and the root and host certificates, either of which the host may present in TLS.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "base/error.hpp"

namespace morvane::devsim {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct PairMaterial {
  PkeyPtr deviceKey;
  X509Ptr deviceCert;
  X509Ptr rootCert;
  X509Ptr hostCert;
  std::string rootCertPem, rootKeyPem, hostCertPem, hostKeyPem, deviceCertPem;
  std::string devicePublicKeyPem;  // PKCS#1 "RSA PUBLIC KEY", as lockdown's DevicePublicKey
  std::string hostId;              // the HostID the device accepts in StartSession
};

inline constexpr int kRsaBits = 2048;

Result<std::shared_ptr<const PairMaterial>> generatePairMaterial();

// The material from keys and certificates made earlier (read back from a file): refused unless the
// root certificate is the root key's own, the host's and the device's certificates are their keys'
// and signed by the root, and none has expired, so a damaged copy is never served.
Result<std::shared_ptr<const PairMaterial>> assemblePairMaterial(PkeyPtr rootKey, X509Ptr root, PkeyPtr hostKey,
                                                                 X509Ptr host, PkeyPtr deviceKey, X509Ptr device,
                                                                 std::string hostId);

// A private key as unencrypted PKCS#8 PEM.
std::string keyPem(EVP_PKEY* key);

// An upper-case random UUID, as lockdown uses for host ids, BUIDs and session ids.
std::string randomUuid();

// The host's pair record as a binary property list. hostId may differ from the material's, to
// play a host the device has forgotten.
std::string pairRecordBytes(const PairMaterial& m, const std::string& hostId, const std::string& systemBuid,
                            const std::string& wifiMac);

}  // namespace morvane::devsim
