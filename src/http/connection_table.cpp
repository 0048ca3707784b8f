#include "http/connection_table.hpp"

#include <sys/socket.h>

namespace morvane::http {

ConnectionTable::Admission ConnectionTable::admit(int fd) {
  std::lock_guard lock(mu_);
  Outcome outcome = Outcome::Admitted;
  if (live_ >= cap_) {
    Entry* oldest = nullptr;
    for (auto& e : entries_) {
      if (e.waiting && !e.evicted && (!oldest || e.since < oldest->since)) oldest = &e;
    }
    if (!oldest) return {Outcome::Refused, std::nullopt};
    // Its thread wakes to a dead socket and removes it; the descriptor stays open until then.
    oldest->evicted = true;
    ::shutdown(oldest->fd, SHUT_RDWR);
    --live_;
    outcome = Outcome::AdmittedInPlaceOfIdle;
  }
  ++live_;
  entries_.push_back(Entry{fd, std::chrono::steady_clock::now()});
  return {outcome, std::prev(entries_.end())};
}

bool ConnectionTable::beginRequest(Ticket t) {
  std::lock_guard lock(mu_);
  t->waiting = false;
  return !t->evicted;
}

void ConnectionTable::endRequest(Ticket t) {
  std::lock_guard lock(mu_);
  t->waiting = true;
  t->since = std::chrono::steady_clock::now();
}

void ConnectionTable::remove(Ticket t) {
  std::lock_guard lock(mu_);
  if (!t->evicted) --live_;
  entries_.erase(t);
  if (entries_.empty()) emptied_.notify_all();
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
