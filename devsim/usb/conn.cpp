#include "devsim/usb/conn.hpp"

#include <poll.h>

namespace morvane::devsim {

namespace {
// The host's TLS code never checks the device certificate; requesting its certificate lets the
// device check that it is the root of the pair record.
int acceptAnyCertificate(int, X509_STORE_CTX*) {
  return 1;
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
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, acceptAnyCertificate);
  if (auto shaken = handshake(ctx.get(), device::TlsRole::server, deadline); !shaken) return shaken;
  X509* peer = SSL_get1_peer_certificate(tls());
  const bool matches = peer && X509_cmp(peer, material.rootCert.get()) == 0;
  X509_free(peer);
  if (!matches) return fail("tls: the host did not present the pair record's root certificate");
  return {};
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
