#include "http/event_fanout.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "base/log.hpp"

namespace morvane::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kKeepAlive = ": keepalive\n\n";

// "data: <State as JSON>\n\n"; nothing for a State that cannot be encoded (the stream goes on).
std::string event(const State& s) {
  auto json = encodeState(s);
  return json ? "data: " + *json + "\n\n" : std::string();
}

// Whether what woke the socket says its client is gone. A client of a stream sends nothing more;
// whatever it does send is read and discarded.
bool peerGone(int fd) {
  char scratch[4096];
  const ssize_t n = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

EventFanout::Framed::Framed(std::string_view body) : plain(body), chunked(chunk(body)) {}

EventFanout::EventFanout(Engine& engine, std::chrono::milliseconds keepAlive)
    : engine_(engine), keepAlive_(keepAlive) {}

EventFanout::~EventFanout() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  news_.notify();
  if (thread_.joinable()) thread_.join();
  // Streams handed over as the thread ended hold their places still.
  if (!arrivals_.empty()) release(arrivals_.size());
  arrivals_.clear();
}

EventFanout::Place::~Place() {
  if (fanout_) fanout_->release(1);
}

std::optional<EventFanout::Place> EventFanout::reserve() {
  std::lock_guard lock(mu_);
  if (places_ >= kMaxStreams) return std::nullopt;
  if (places_ == 0) {
    queue_ = engine_.Subscribe();
    if (!queue_) return std::nullopt;
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  ++places_;
  return Place(this);
}

void EventFanout::adopt(Place place, std::unique_ptr<StreamSocket> socket) {
  {
    std::lock_guard lock(mu_);
    arrivals_.push_back(std::move(socket));
    place.fanout_ = nullptr;  // the stream holds it now
  }
  news_.notify();
}

void EventFanout::release(size_t places) {
  std::lock_guard lock(mu_);
  places_ -= places;
  if (places_ == 0) {
    engine_.Unsubscribe(queue_);
    queue_.reset();
  }
}

void EventFanout::run() {
  std::vector<pollfd> fds;
  for (;;) {
    std::shared_ptr<StateQueue> queue;
    {
      std::lock_guard lock(mu_);
      if (closing_) break;
      queue = queue_;
    }
    // News, the subscription, each stream's socket, then each server's stop once.
    fds.clear();
    fds.push_back({news_.fd(), POLLIN, 0});
    fds.push_back({queue ? queue->fd() : -1, POLLIN, 0});
    for (const auto& s : streams_) {
      fds.push_back({s.socket->fd(), static_cast<short>(s.unsent.empty() ? POLLIN : POLLIN | POLLOUT), 0});
    }
    const size_t stops = fds.size();
    for (const auto& s : streams_) {
      const int stop = s.socket->stopFd();
      if (std::none_of(fds.begin() + stops, fds.end(), [&](const pollfd& p) { return p.fd == stop; })) {
        fds.push_back({stop, POLLIN, 0});
      }
    }
    if (::poll(fds.data(), fds.size(), msUntilKeepAlive()) < 0) continue;  // EINTR

    for (size_t i = stops; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      for (auto& s : streams_) {
        if (s.socket->stopFd() == fds[i].fd) end(s, Ending::ServerStop);
      }
    }
    for (size_t i = 0; i < streams_.size(); ++i) {
      Stream& s = streams_[i];
      const short ready = fds[2 + i].revents;
      if ((ready & (POLLIN | POLLHUP | POLLERR)) && peerGone(s.socket->fd())) end(s, Ending::PeerGone);
      if (ready & POLLOUT) drain(s);
    }
    sweep();
    if (fds[0].revents != 0) {
      news_.clear();
      adoptArrivals(queue.get());
    } else if (queue && fds[1].revents != 0) {
      sendStates(*queue);
    }
    sendKeepAlives();
    sweep();
  }
  for (auto& s : streams_) end(s, Ending::ServerStop);
  sweep();
}

int EventFanout::msUntilKeepAlive() const {
  if (streams_.empty()) return -1;
  SteadyTime next = SteadyTime::max();
  for (const auto& s : streams_) next = std::min(next, s.nextKeepAlive);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 1'000'000'000));
}

void EventFanout::adoptArrivals(StateQueue* queue) {
  std::vector<std::unique_ptr<StreamSocket>> arrived;
  {
    std::lock_guard lock(mu_);
    arrived.swap(arrivals_);
  }
  // What is already queued goes to the streams open before; the new ones start from the State
  // after it.
  if (queue) sendStates(*queue);
  if (arrived.empty()) return;
  const std::string first = event(engine_.Snapshot());
  const Framed framed(first);
  for (auto& socket : arrived) {
    ::setsockopt(socket->fd(), SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
    // Each write is a whole event: it leaves at once rather than behind the last one's ACK.
    const int on = 1;
    ::setsockopt(socket->fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The keep-alive rhythm counts from the stream's opening, not the fan-out's.
    auto& s = streams_.emplace_back(Stream{std::move(socket), {}, Clock::now() + keepAlive_});
    if (!first.empty()) send(s, framed);
  }
}

void EventFanout::sendStates(StateQueue& queue) {
  std::string events;  // every State waiting, in order, for one write per stream
  while (auto state = queue.poll()) events += event(*state);
  if (events.empty()) return;
  const Framed framed(events);
  for (auto& s : streams_) send(s, framed);
}

void EventFanout::sendKeepAlives() {
  static const Framed comment(kKeepAlive);
  const auto now = Clock::now();
  for (auto& s : streams_) {
    if (s.nextKeepAlive > now) continue;
    send(s, comment);
    // A fixed rhythm that events do not move; one comment for a period the thread slept through.
    while (s.nextKeepAlive <= now) s.nextKeepAlive += keepAlive_;
  }
}

void EventFanout::send(Stream& s, const Framed& body) {
  if (s.ended) return;
  std::string_view rest = s.socket->chunked() ? std::string_view(body.chunked) : body.plain;
  if (s.unsent.empty()) {
    const auto n = sendNow(s.socket->fd(), rest);
    if (!n) return end(s, Ending::PeerGone);
    rest.remove_prefix(*n);
  }
  if (rest.empty()) return;
  if (s.unsent.size() + rest.size() > kMaxQueuedBytes) return end(s, Ending::Overflow);
  s.unsent += rest;
}

void EventFanout::drain(Stream& s) {
  if (s.ended) return;
  const auto n = sendNow(s.socket->fd(), s.unsent);
  if (!n) return end(s, Ending::PeerGone);
  s.unsent.erase(0, *n);
}

void EventFanout::end(Stream& s, Ending why) {
  if (s.ended) return;
  s.ended = true;
  switch (why) {
    case Ending::PeerGone: break;
    case Ending::Overflow:
      log::warn("un cliente de /events no lee sus eventos; se cierra su conexión",
                {{"pendiente", s.unsent.size()}});
      s.socket->discardUnsent();
      break;
    case Ending::ServerStop:
      // The end of the answer, if it can still be told whole.
      if (s.unsent.empty()) (void)sendNow(s.socket->fd(), s.socket->ending());
      break;
  }
}

void EventFanout::sweep() {
  const auto over = std::stable_partition(streams_.begin(), streams_.end(), [](const Stream& s) { return !s.ended; });
  const auto count = static_cast<size_t>(streams_.end() - over);
  if (count == 0) return;
  // Unsubscribed before the sockets leave the server's table: a server that has stopped, once its
  // table is empty, has nothing more to do with the engine.
  release(count);
  streams_.erase(over, streams_.end());
}

}  // namespace morvane::http
