#include "device/stack/tcp_splice.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "base/socket.hpp"

extern "C" {
#include <lwip/tcp.h>
}

namespace morvane::stack {

namespace {

constexpr size_t kSocketReadChunk = 64 * 1024;

bool wouldBlock() {
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// tcp_recved takes at most 0xffff bytes a call.
void acknowledge(tcp_pcb* pcb, size_t n) {
  while (n > 0) {
    const auto part = static_cast<u16_t>(std::min<size_t>(n, 0xffff));
    tcp_recved(pcb, part);
    n -= part;
  }
}

err_t onReceived(void* arg, tcp_pcb*, pbuf* p, err_t) {
  static_cast<TcpSplice*>(arg)->received(p);
  return ERR_OK;
}

err_t onSent(void* arg, tcp_pcb*, u16_t) {
  static_cast<TcpSplice*>(arg)->sent();
  return ERR_OK;
}

void onError(void* arg, err_t) {
  static_cast<TcpSplice*>(arg)->failed();
}

}  // namespace

TcpSplice::TcpSplice(StackLoop& loop, tcp_pcb* pcb, Fd local, std::function<void(TcpSplice&)> done)
    : loop_(loop), pcb_(pcb), local_(std::move(local)), done_(std::move(done)) {
  tcp_arg(pcb_, this);
  tcp_recv(pcb_, onReceived);
  tcp_sent(pcb_, onSent);
  tcp_err(pcb_, onError);
  tcp_nagle_disable(pcb_);
  scheduleSettle();
}

TcpSplice::~TcpSplice() {
  if (!finished_) abort();
}

void TcpSplice::detachPcb() {
  tcp_arg(pcb_, nullptr);
  tcp_recv(pcb_, nullptr);
  tcp_sent(pcb_, nullptr);
  tcp_err(pcb_, nullptr);
}

void TcpSplice::abort() {
  if (pcb_) {
    detachPcb();
    tcp_abort(pcb_);
    pcb_ = nullptr;
  }
  if (interest_ != 0) loop_.forget(local_.get());
  interest_ = 0;
  local_.reset();
  finished_ = true;
}

void TcpSplice::received(pbuf* p) {
  if (p == nullptr) {
    deviceEnded_ = true;
    return scheduleSettle();
  }
  // Kept until the end of the round, so that the segments of one batch of packets reach the local
  // socket in one write.
  const size_t at = pendingLocal_.size();
  pendingLocal_.resize(at + p->tot_len);
  pbuf_copy_partial(p, pendingLocal_.data() + at, p->tot_len, 0);
  pbuf_free(p);
  scheduleSettle();
}

void TcpSplice::sent() {
  if (!pendingDevice_.empty()) {
    const u16_t room = static_cast<u16_t>(std::min<size_t>(tcp_sndbuf(pcb_), pendingDevice_.size()));
    if (room > 0 && tcp_write(pcb_, pendingDevice_.data(), room, TCP_WRITE_FLAG_COPY) == ERR_OK) {
      pendingDevice_.erase(0, room);
      tcp_output(pcb_);
    }
  }
  scheduleSettle();
}

void TcpSplice::failed() {
  pcb_ = nullptr;  // already freed by the stack
  scheduleSettle();
}

void TcpSplice::onReady(unsigned ready) {
  if (finished_) return;
  if (ready & kWritable) toLocal();
  if (ready & kReadable) fromLocal();
  scheduleSettle();
}

void TcpSplice::toLocal() {
  if (!local_.valid() || pendingLocal_.empty()) return;
  auto n = sendNow(local_.get(), pendingLocal_);
  if (!n) return local_.reset();
  pendingLocal_.erase(0, *n);
  if (pcb_) acknowledge(pcb_, *n);
}

void TcpSplice::fromLocal() {
  if (!local_.valid() || localEnded_ || !pendingDevice_.empty()) return;
  char buf[kSocketReadChunk];
  while (pcb_ != nullptr) {
    const size_t room = std::min<size_t>(tcp_sndbuf(pcb_), sizeof buf);
    if (room == 0) break;
    const ssize_t n = ::recv(local_.get(), buf, room, 0);
    if (n == 0) {
      localEnded_ = true;
      break;
    }
    if (n < 0) {
      if (!wouldBlock()) local_.reset();
      break;
    }
    // More segments than the stack queues at once: what it refuses waits for its next ACK.
    if (tcp_write(pcb_, buf, static_cast<u16_t>(n), TCP_WRITE_FLAG_COPY) != ERR_OK) {
      pendingDevice_.assign(buf, static_cast<size_t>(n));
      break;
    }
  }
  if (pcb_) tcp_output(pcb_);
}

void TcpSplice::scheduleSettle() {
  if (settleQueued_ || finished_) return;
  settleQueued_ = true;
  loop_.later(this, [this] {
    settleQueued_ = false;
    settle();
  });
}

void TcpSplice::settle() {
  if (finished_) return;
  toLocal();
  // Either side broken: both end now.
  if (!pcb_ || !local_.valid()) {
    abort();
    return done_(*this);
  }
  if (deviceEnded_ && pendingLocal_.empty() && !localShut_) {
    ::shutdown(local_.get(), SHUT_WR);
    localShut_ = true;
  }
  if (localEnded_ && pendingDevice_.empty() && !deviceShut_ && tcp_shutdown(pcb_, 0, 1) == ERR_OK) deviceShut_ = true;
  if (localShut_ && deviceShut_) {
    // Both ends are said: the stack finishes the close on its own (the pcb is its own from here).
    detachPcb();
    if (tcp_close(pcb_) != ERR_OK) tcp_abort(pcb_);
    pcb_ = nullptr;
    abort();
    return done_(*this);
  }
  unsigned want = 0;
  if (!localEnded_ && pendingDevice_.empty() && tcp_sndbuf(pcb_) > 0) want |= kReadable;
  if (!pendingLocal_.empty()) want |= kWritable;
  if (want == interest_) return;
  // With nothing wanted the descriptor is not watched at all: a hung-up socket would otherwise be
  // reported again and again.
  if (want == 0)
    loop_.forget(local_.get());
  else
    loop_.watch(local_.get(), want, this);
  interest_ = want;
}

}  // namespace morvane::stack
