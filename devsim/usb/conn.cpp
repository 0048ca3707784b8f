#include "devsim/usb/conn.hpp"

#include <poll.h>

#include "base/log.hpp"

namespace morvane::devsim {

namespace {

// A device accepts the certificates of the pair record it holds: the host's, which most host
// libraries present, and the root, which libimobiledevice presents. The handshake itself proves
// the client holds the matching key. Anything else is refused inside the handshake, with the
// bad_certificate alert, so the client fails at once instead of waiting for an answer.
int acceptPairRecordCertificates(X509_STORE_CTX* store, void* arg) {
  const auto* material = static_cast<const PairMaterial*>(arg);
  X509* presented = X509_STORE_CTX_get0_cert(store);
  // X509_cmp orders by the whole DER encoding: 0 only for the same certificate.
  for (X509* known : {material->hostCert.get(), material->rootCert.get()}) {
    if (presented && X509_cmp(presented, known) == 0) return 1;
  }
  char subject[256] = "";
  if (presented) X509_NAME_oneline(X509_get_subject_name(presented), subject, sizeof subject);
  log::debug("devsim: TLS rechaza un certificado que no es del registro de emparejamiento", {{"subject", subject}});
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

}  // namespace

Status Conn::startTls(const PairMaterial& material, SteadyTime deadline) {
  device::SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return fail("tls: no context");
  // Current devices negotiate TLS 1.2; hosts may cap devices older than iOS 10 at TLS 1.0, which
  // OpenSSL 3 allows only at security level 0.
  SSL_CTX_set_max_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_security_level(ctx.get(), 0);
  SSL_CTX_use_certificate(ctx.get(), material.deviceCert.get());
  SSL_CTX_use_PrivateKey(ctx.get(), material.deviceKey.get());
  // A client without a certificate gets the handshake_failure alert (TLS 1.2 has no
  // certificate_required).
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx.get(), acceptPairRecordCertificates, const_cast<PairMaterial*>(&material));
  auto shaken = handshake(ctx.get(), device::TlsRole::server, deadline);
  if (!shaken) log::debug("devsim: fallo el handshake TLS con el host", {{"error", shaken.error()}});
  return shaken;
}

Status Conn::endTlsAfterPeer(SteadyTime deadline) {
  char byte;
  auto n = readSome(&byte, 1, deadline);
  dropTls();
  if (n) return fail("tls: data after StopSession where close_notify belongs");
  return n.error().is(kErrEOF) ? Status{} : fail(n.error());
}

void Conn::hangUntilClosed() {
  char scratch[4096];
  while (readSome(scratch, sizeof scratch, kNoDeadline)) {
  }
}

Result<bool> Conn::waitForNewsOrPeer(int news) {
  for (;;) {
    pollfd fds[3] = {{fd(), POLLIN, 0}, {news, POLLIN, 0}, {cancelFd(), POLLIN, 0}};
    int rc = ::poll(fds, cancelFd() >= 0 ? 3 : 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return fail("poll failed");
    if (cancelFd() >= 0 && (fds[2].revents & POLLIN)) return fail(kErrCanceled);
    if (fds[0].revents) return false;
    if (fds[1].revents) return true;
  }
}

}  // namespace morvane::devsim
