#include <poll.h>

#include <cerrno>
#include <unordered_map>
#include <vector>

#include "device/stack/poller.hpp"

namespace morvane::stack {
namespace {

class PortablePoller final : public Poller {
 public:
  void watch(int fd, unsigned interest, void* tag) override { watched_[fd] = {interest, tag}; }
  void forget(int fd) override { watched_.erase(fd); }

  bool wait(int timeoutMs, const Ready& ready) override {
    fds_.clear();
    for (const auto& [fd, w] : watched_) {
      short events = 0;
      if (w.interest & kReadable) events |= POLLIN;
      if (w.interest & kWritable) events |= POLLOUT;
      fds_.push_back({fd, events, 0});
    }
    const int n = ::poll(fds_.data(), fds_.size(), timeoutMs);
    if (n < 0) return errno == EINTR;
    for (const pollfd& p : fds_) {
      if (p.revents == 0) continue;
      // A handler may have forgotten this descriptor (or another) meanwhile.
      auto it = watched_.find(p.fd);
      if (it == watched_.end()) continue;
      unsigned r = 0;
      if (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) r |= kReadable;
      if (p.revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL)) r |= kWritable;
      ready(it->second.tag, r);
    }
    return true;
  }

 private:
  struct Watched {
    unsigned interest;
    void* tag;
  };
  std::unordered_map<int, Watched> watched_;
  std::vector<pollfd> fds_;
};

}  // namespace

std::unique_ptr<Poller> Poller::createPortable() {
  return std::make_unique<PortablePoller>();
}

#ifndef __linux__
std::unique_ptr<Poller> Poller::create() {
  return createPortable();
}
#endif

}  // namespace morvane::stack
