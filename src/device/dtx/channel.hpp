#pragma once
// A DTX channel: its code on the connection, the next message identifier, the calls waiting for
// replies and the fragmented messages being put back together (all under the channel's lock).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "device/dtx/frame_reader.hpp"
#include "device/dtx/reassembler.hpp"
#include "device/dtx/transport.hpp"

namespace morvane::dtx {

using Millis = std::chrono::milliseconds;

extern const Error& kErrNoReply;  // the device did not answer a call within the reply limit
extern const Error& kErrRefused;  // the device answered a call with an error

// Receives the messages a device starts on a channel (conversation index 0). Runs on the
// connection's reader task.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual void Dispatch(const Message& message) = 0;
};

class Channel {
 public:
  Channel(uint32_t code, uint32_t firstIdentifier, Millis replyTimeout, std::shared_ptr<Dispatcher> dispatcher,
          std::shared_ptr<Transport> transport);
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  uint32_t code() const { return code_; }

  // Invokes `selector` with `args` and waits at most the reply timeout. A reply of type 4 fails
  // with "failed invoking method '<selector>' with error: <first payload object>", no reply with
  // "Timed out waiting for response for message:<id> channel:<code>", a failed write with the
  // write error, a closed connection with the error that closed it (at once, also for a call
  // already waiting). Any other reply is success. Safe from several tasks at once.
  Status call(std::string_view selector, const std::vector<AuxValue>& args);

  // The connection has ended: every waiting call fails now with `why`, and so does every later one.
  void closeWith(const Error& why);

  // One frame routed here by the reader. Fails only when a reassembled message does not decode.
  Status receive(Frame frame);

 private:
  struct Waiter {
    std::optional<Message> reply;
  };
  bool answeredLocked(const Waiter& w) const { return w.reply.has_value() || closedWith_.has_value(); }
  // Under mu_: a reply goes to its waiter, if one still waits.
  void deliverLocked(Message reply);

  const uint32_t code_;
  const Millis replyTimeout_;
  const std::shared_ptr<Dispatcher> dispatcher_;
  const std::shared_ptr<Transport> transport_;

  std::mutex mu_;
  std::condition_variable replied_;
  uint32_t nextIdentifier_;
  std::map<uint32_t, std::shared_ptr<Waiter>> waiters_;
  std::optional<Error> closedWith_;
  Reassembler reassembler_;
};

}  // namespace morvane::dtx
