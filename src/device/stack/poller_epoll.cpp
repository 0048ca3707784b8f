#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/fd.hpp"
#include "device/stack/poller.hpp"

namespace morvane::stack {
namespace {

class EpollPoller final : public Poller {
 public:
  EpollPoller() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
    // The stack cannot run without it; only a process out of descriptors gets here.
    if (!epoll_.valid()) std::abort();
  }

  void watch(int fd, unsigned interest, void* tag) override {
    epoll_event e{};
    if (interest & kReadable) e.events |= EPOLLIN;
    if (interest & kWritable) e.events |= EPOLLOUT;
    e.data.ptr = tag;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &e) != 0 && errno == ENOENT)
      ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &e);
  }

  void forget(int fd) override { ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr); }

  bool wait(int timeoutMs, const Ready& ready) override {
    epoll_event events[64];
    const int n = ::epoll_wait(epoll_.get(), events, 64, timeoutMs);
    if (n < 0) return errno == EINTR;
    for (int i = 0; i < n; ++i) {
      unsigned r = 0;
      if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) r |= kReadable;
      if (events[i].events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) r |= kWritable;
      ready(events[i].data.ptr, r);
    }
    return true;
  }

 private:
  Fd epoll_;
};

}  // namespace

std::unique_ptr<Poller> Poller::create() {
  return std::make_unique<EpollPoller>();
}

}  // namespace morvane::stack
