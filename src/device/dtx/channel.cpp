#include "device/dtx/channel.hpp"

#include <fmt/format.h>

#include "device/archive/keyed_archiver.hpp"

namespace morvane::dtx {

const Error& kErrNoReply = Error::lasting("dtx: no reply");
const Error& kErrRefused = Error::lasting("dtx: call refused");

Channel::Channel(uint32_t code, uint32_t firstIdentifier, Millis replyTimeout, std::shared_ptr<Dispatcher> dispatcher,
                 std::shared_ptr<Transport> transport)
    : code_(code),
      replyTimeout_(replyTimeout),
      dispatcher_(std::move(dispatcher)),
      transport_(std::move(transport)),
      nextIdentifier_(firstIdentifier) {}

Status Channel::call(std::string_view selector, const std::vector<AuxValue>& args) {
  Header h;
  h.channelCode = code_;
  h.expectsReply = true;
  {
    std::lock_guard lock(mu_);
    h.identifier = nextIdentifier_++;
  }
  const std::string message = encodeMessage(h, kMethodInvocation, args, archive::archiveString(selector));
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(mu_);
    if (closedWith_) return fail(*closedWith_);
    waiters_[h.identifier] = waiter;
  }
  if (auto sent = transport_->send(message); !sent) {
    std::lock_guard lock(mu_);
    waiters_.erase(h.identifier);
    return sent;
  }

  std::unique_lock lock(mu_);
  if (!replied_.wait_for(lock, replyTimeout_, [&] { return answeredLocked(*waiter); })) {
    // Nobody will read a late reply: dropping the entry now keeps a silent device from growing
    // the table with every call.
    waiters_.erase(h.identifier);
    return fail(Error(fmt::format("Timed out waiting for response for message:{} channel:{}", h.identifier, code_))
                    .as(kErrNoReply));
  }
  if (!waiter->reply) {
    waiters_.erase(h.identifier);
    return fail(*closedWith_);
  }
  const Message reply = std::move(*waiter->reply);
  lock.unlock();
  if (reply.type == kErrorReply) {
    const std::string what =
        reply.payload.empty() ? archive::formatValue({archive::Null{}}) : archive::formatValue(reply.payload.front());
    return fail(Error(fmt::format("failed invoking method '{}' with error: {}", selector, what)).as(kErrRefused));
  }
  return {};
}

void Channel::closeWith(const Error& why) {
  std::lock_guard lock(mu_);
  if (!closedWith_) closedWith_ = why;
  replied_.notify_all();
}

void Channel::deliverLocked(Message reply) {
  auto it = waiters_.find(reply.header.identifier);
  if (it == waiters_.end()) return;
  it->second->reply.emplace(std::move(reply));
  waiters_.erase(it);
  replied_.notify_all();
}

Status Channel::receive(Frame frame) {
  std::optional<Message> forDispatcher;
  std::optional<Header> toAck;
  {
    std::lock_guard lock(mu_);
    const Header& h = std::visit([](const auto& f) -> const Header& { return f.header; }, frame);
    if (h.identifier >= nextIdentifier_) nextIdentifier_ = h.identifier + 1;

    if (auto* whole = std::get_if<Message>(&frame)) {
      if (h.conversationIndex > 0) {
        deliverLocked(std::move(*whole));
      } else {
        forDispatcher.emplace(std::move(*whole));
      }
    } else {
      auto& fragment = std::get<Fragment>(frame);
      if (fragment.header.fragmentIndex == 0 && fragment.header.expectsReply) toAck = fragment.header;
      auto done = reassembler_.add(std::move(fragment));
      if (!done) return std::unexpected(done.error());
      if (*done && (*done)->header.conversationIndex > 0) {
        deliverLocked(std::move(**done));
      } else if (*done) {
        forDispatcher = std::move(*done);
      }
    }
  }
  if (toAck) transport_->sendAckIfNeeded(*toAck);
  if (forDispatcher && dispatcher_) dispatcher_->Dispatch(*forDispatcher);
  return {};
}

}  // namespace morvane::dtx
