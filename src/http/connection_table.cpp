#include "http/connection_table.hpp"

#include <sys/socket.h>

namespace morvane::http {

ConnectionTable::Admission ConnectionTable::admit(int fd) {
  std::lock_guard lock(mu_);
  Entry* oldest = nullptr;
  if (live_ >= cap_) {
    for (auto& e : entries_) {
      if (e.waiting && !e.evicted && (!oldest || e.since < oldest->since)) oldest = &e;
    }
    if (!oldest) return {Outcome::Refused, std::nullopt};
  }
  ++live_;
  Entry& added = entries_.emplace_back();
  added.fd = fd;
  added.since = std::chrono::steady_clock::now();
  const Ticket ticket = std::prev(entries_.end());
  if (!oldest) return {Outcome::Admitted, ticket};
  // Its thread wakes to a dead socket, removes it (the descriptor stays open until then) and
  // goes on with the newcomer.
  oldest->evicted = true;
  oldest->successor = Successor{fd, ticket};
  ::shutdown(oldest->fd, SHUT_RDWR);
  --live_;
  return {Outcome::AdmittedInPlaceOfWaiting, std::nullopt};
}

bool ConnectionTable::startWork(Ticket t) {
  std::lock_guard lock(mu_);
  t->waiting = false;
  return !t->evicted;
}

void ConnectionTable::awaitPeer(Ticket t) {
  std::lock_guard lock(mu_);
  t->waiting = true;
  t->since = std::chrono::steady_clock::now();
}

std::optional<ConnectionTable::Successor> ConnectionTable::remove(Ticket t) {
  std::lock_guard lock(mu_);
  if (!t->evicted) --live_;
  auto next = t->successor;
  entries_.erase(t);
  if (entries_.empty()) emptied_.notify_all();
  return next;
}

size_t ConnectionTable::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

bool ConnectionTable::waitEmpty(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return emptied_.wait_for(lock, limit, [&] { return entries_.empty(); });
}

}  // namespace morvane::http
