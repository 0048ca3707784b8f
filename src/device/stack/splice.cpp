#include "device/stack/splice.hpp"

#include <sys/socket.h>

#include "base/socket.hpp"

namespace morvane::stack {

namespace {
constexpr size_t kChunk = 64 * 1024;
// How often a wait on the stack side looks whether the splice is ending.
constexpr Millis kReceiveWait{50};
constexpr Millis kLocalWriteLimit{15000};
}  // namespace

Splice::Splice(Fd local, StackSocket remote, std::function<void()> onDone)
    : local_(std::move(local)), remote_(std::move(remote)), onDone_(std::move(onDone)) {
  up_ = std::thread([this] { localToRemote(); });
  down_ = std::thread([this] { remoteToLocal(); });
}

Splice::~Splice() {
  end();
  up_.join();
  down_.join();
}

void Splice::end() {
  ending_.store(true);
  // Wakes the local reader, and the local client sees the end at once.
  ::shutdown(local_.get(), SHUT_RDWR);
}

void Splice::finishOne() {
  if (finished_.fetch_add(1) + 1 == 2 && onDone_) onDone_();
}

void Splice::localToRemote() {
  std::string buf(kChunk, '\0');
  for (;;) {
    auto n = readSome(local_.get(), buf.data(), buf.size(), kNoDeadline);
    if (!n) {
      if (n.error().is(kErrEOF) && !ending_.load())
        remote_.shutdownWrite();
      else
        end();
      break;
    }
    if (!remote_.sendAll(std::string_view(buf.data(), *n))) {
      end();
      break;
    }
  }
  finishOne();
}

void Splice::remoteToLocal() {
  std::string buf(kChunk, '\0');
  while (!ending_.load()) {
    auto n = remote_.receive(buf.data(), buf.size(), kReceiveWait);
    if (!n && n.error().is(kErrTimeout)) continue;
    if (!n) {
      end();
      break;
    }
    if (*n == 0) {
      ::shutdown(local_.get(), SHUT_WR);
      break;
    }
    const auto deadline = std::chrono::steady_clock::now() + kLocalWriteLimit;
    if (!writeAll(local_.get(), std::string_view(buf.data(), *n), deadline)) {
      end();
      break;
    }
  }
  finishOne();
}

}  // namespace morvane::stack
