#include "device/stack/stack_loop.hpp"

#include <pthread.h>

#include <algorithm>

extern "C" {
#include <lwip/init.h>
#include <lwip/priv/tcp_priv.h>
#include <lwip/tcp.h>
}

namespace morvane::stack {

namespace {

constexpr Millis kTcpTimerInterval{TCP_TMR_INTERVAL};

// Whether any connection has something lwIP's TCP timer must look after: a segment to send again
// or to send at all, an ACK held back, a handshake or a close under way, TIME_WAIT. An open
// connection with nothing in flight needs none, so an idle stack sets no timer.
bool tcpNeedsTimer() {
  if (tcp_tw_pcbs != nullptr) return true;
  for (const tcp_pcb* p = tcp_active_pcbs; p != nullptr; p = p->next) {
    const bool quietState = p->state == ESTABLISHED || p->state == CLOSE_WAIT ||
                            (p->state == FIN_WAIT_2 && !(p->flags & TF_RXCLOSED));
    if (!quietState) return true;
    if (p->unacked || p->unsent || p->refused_data || p->ooseq || p->persist_backoff > 0) return true;
    if (p->flags & (TF_ACK_DELAY | TF_ACK_NOW | TF_CLOSEPEND | TF_NAGLEMEMERR)) return true;
  }
  return false;
}

}  // namespace

StackLoop& StackLoop::get() {
  // Never destroyed: tunnels held by other long-lived objects may go after static destructors.
  static StackLoop* loop = new StackLoop();
  return *loop;
}

StackLoop::StackLoop() : poller_(Poller::create()) {
  lwip_init();
  poller_->watch(wake_.fd(), kReadable, nullptr);
  std::thread([this] { run(); }).detach();
}

StackLoop::Snapshot StackLoop::snapshot() {
  return call([this] {
    Snapshot s;
    for (const tcp_pcb* p = tcp_active_pcbs; p != nullptr; p = p->next) ++s.connections;
    for (const tcp_pcb* p = tcp_tw_pcbs; p != nullptr; p = p->next) ++s.connections;
    s.timers = timers_.size() + (tcpTimerArmed_ ? 1 : 0);
    return s;
  });
}

void StackLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    posted_.push_back(std::move(fn));
  }
  wake_.notify();
}

void StackLoop::retire(std::unique_ptr<LoopHandler> handler) {
  if (!handler) return;
  handler->retired_ = true;
  graveyard_.push_back(std::move(handler));
}

void StackLoop::later(LoopHandler* owner, std::function<void()> fn) {
  later_.emplace_back(owner, std::move(fn));
}

StackLoop::TimerId StackLoop::after(Millis wait, std::function<void()> fn) {
  const TimerId id{LoopClock::now() + wait, nextTimer_++};
  timers_.emplace(id, std::move(fn));
  return id;
}

void StackLoop::run() {
  loopThread_.store(std::this_thread::get_id());
  // Named, so a look at the process's threads tells the stack's from the rest.
#ifdef __APPLE__
  pthread_setname_np("stack-loop");
#else
  pthread_setname_np(pthread_self(), "stack-loop");
#endif
  for (;;) {
    bool woken = false;
    poller_->wait(nextWaitMs(), [&](void* tag, unsigned ready) {
      if (tag == nullptr) {
        woken = true;
        return;
      }
      auto* handler = static_cast<LoopHandler*>(tag);
      if (!handler->retired_) handler->onReady(ready);
    });
    for (LoopHandler* handler : std::exchange(again_, {}))
      if (!handler->retired_) handler->onReady(kReadable);
    if (woken) {
      wake_.clear();
      std::vector<std::function<void()>> work;
      {
        std::lock_guard lock(mu_);
        work.swap(posted_);
      }
      for (auto& fn : work) fn();
    }
    runDueTimers();
    endRound();
  }
}

void StackLoop::endRound() {
  // What runs here may ask for more of the same (a flush that frees room for a read).
  while (!later_.empty()) {
    auto round = std::move(later_);
    later_.clear();
    for (auto& [owner, fn] : round)
      if (owner == nullptr || !owner->retired_) fn();
  }
  std::erase_if(again_, [](const LoopHandler* h) { return h->retired_; });
  graveyard_.clear();
  if (!tcpNeedsTimer()) {
    tcpTimerArmed_ = false;
  } else if (!tcpTimerArmed_) {
    tcpTimerArmed_ = true;
    tcpTimerDue_ = LoopClock::now() + kTcpTimerInterval;
  }
}

void StackLoop::runDueTimers() {
  const auto now = LoopClock::now();
  if (tcpTimerArmed_ && now >= tcpTimerDue_) {
    tcp_tmr();
    tcpTimerDue_ = std::max(tcpTimerDue_ + kTcpTimerInterval, now);
  }
  while (!timers_.empty() && timers_.begin()->first.first <= now) {
    auto fn = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    fn();
  }
}

int StackLoop::nextWaitMs() {
  LoopClock::time_point due = LoopClock::time_point::max();
  if (!again_.empty()) return 0;
  if (!timers_.empty()) due = timers_.begin()->first.first;
  if (tcpTimerArmed_) due = std::min(due, tcpTimerDue_);
  if (due == LoopClock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<Millis>(due - LoopClock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 24 * 3600 * 1000));
}

}  // namespace morvane::stack
