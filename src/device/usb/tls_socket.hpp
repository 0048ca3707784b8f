#pragma once
// A stream socket to a device port that speaks plain bytes, or TLS on the same socket once a
// handshake has run, and plain bytes again once TLS is ended: lockdown switches both ways on one
// connection. Every wait, the TLS handshake's included, ends at its deadline, or early when the
// cancel descriptor (if any) becomes readable, so no call outlives the limit it was given.
//
// TLS writes go through write(2): on Linux a peer that has gone raises SIGPIPE, which the program
// ignores process-wide from its start.

#include <openssl/ssl.h>

#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "base/socket.hpp"

namespace morvane::device {

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

enum class TlsRole { client, server };

extern const Error& kErrTls;  // the TLS layer failed (handshake refused, bad record, no context)

class TlsSocket {
 public:
  explicit TlsSocket(Fd fd, int cancelFd = -1);
  ~TlsSocket();
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  // At least one byte; kErrEOF once the peer has closed (or ended TLS).
  Result<size_t> readSome(char* buf, size_t size, SteadyTime deadline);
  Status readExact(char* buf, size_t size, SteadyTime deadline);
  Status writeAll(std::string_view data, SteadyTime deadline);

  // Without waiting, for an event loop that watches fd(): what can be read now. When nothing can,
  // the result is 0 and `wait` says what the socket must become first (TLS may need to write
  // before it can read). kErrEOF at the end.
  enum class Wait { none, readable, writable };
  Result<size_t> readNow(char* buf, size_t size, Wait& wait);
  // For a reader that drains all there is each time (readNow until it would wait): TLS then takes
  // what the socket holds in one read instead of two reads per record.
  void readAhead();
  // For an event loop that writes many records with one write(2): from now on what the session
  // writes (records, and anything TLS itself must send) is gathered in memory, and the caller
  // writes it to fd() itself. seal() makes one record of `data` there (a plain socket's bytes
  // are appended as they are); takeOutput() moves everything gathered into `out`.
  void gatherWrites();
  Status seal(std::string_view data, std::string& out);
  void takeOutput(std::string& out);

  // Runs the TLS handshake in `role` with the certificate and settings of ctx (the session keeps
  // its own reference to ctx).
  Status handshake(SSL_CTX* ctx, TlsRole role, SteadyTime deadline);
  // The TLS session, for checks on the peer; null while plain.
  SSL* tls() const { return ssl_; }
  // Sends our close_notify, without waiting for the peer's, and goes back to plain bytes.
  void endTls(SteadyTime deadline);
  // Goes back to plain bytes without a word to the peer.
  void dropTls();

  // For waits that watch the socket beside other descriptors.
  int fd() const { return fd_.get(); }
  int cancelFd() const { return cancel_; }

 private:
  Status waitFor(int sslError, SteadyTime deadline);

  Fd fd_;
  int cancel_;
  SSL* ssl_ = nullptr;
  BIO* gathered_ = nullptr;  // owned by ssl_ once set
};

}  // namespace morvane::device
