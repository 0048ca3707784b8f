#pragma once
// A DTX connection over one byte stream. Opening starts the reader task and sends nothing: no
// capabilities go to the device. The control channel (code 0) answers nothing but
// acknowledgements; requested channels get codes 1, 2, ... in request order.
//
// Any read failure, the end of the stream included, closes the connection with that failure;
// calls waiting at that moment, and every later one, fail at once with it (kErrClosed after
// close()).
//
// With a trace installed before the connection opens (the process installs it at start), every
// frame it writes or reads is handed to the trace as it passes.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "device/dtx/channel.hpp"
#include "device/dtx/transport.hpp"
#include "device/net/byte_stream.hpp"

namespace morvane::dtx {

inline constexpr Millis kControlReplyTimeout{5000};
inline constexpr Millis kChannelReplyTimeout{5000};
inline constexpr uint32_t kControlFirstIdentifier = 5;
inline constexpr uint32_t kChannelFirstIdentifier = 1;

extern const Error& kErrClosed;  // "dtx: connection closed": close() ended the connection

struct ConnectionOptions {
  Millis controlReplyTimeout = kControlReplyTimeout;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  static std::shared_ptr<Connection> open(std::unique_ptr<net::ByteStream> stream, ConnectionOptions options = {});
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Asks the device for the channel `identifier`. Never fails: when the device does not answer
  // (or refuses) the failure is logged and the channel is returned anyway, so a refusal shows as
  // the failure of the first call on it. Requests on one connection are serialized.
  std::shared_ptr<Channel> requestChannel(const std::string& identifier, std::shared_ptr<Dispatcher> dispatcher,
                                          Millis replyTimeout = kChannelReplyTimeout);

  void sendAckIfNeeded(const Message& received) { transport_->sendAckIfNeeded(received.header); }

  // Closes the stream; a second close does nothing more.
  void close();
  bool closed() const;
  // Waits at most `limit` for the connection to close. Nothing if it is still open; success
  // when close() ended it, or the read failure that did.
  std::optional<Status> waitClosed(Millis limit);
  // Calls `fn` once when the connection ends, with success after close() or the read failure
  // that ended it; at once when it has already ended. Runs on the task that ended it: `fn` must
  // not call back into this connection.
  void onClosed(std::function<void(const Status&)> fn);

 private:
  Connection(std::unique_ptr<net::ByteStream> stream, ConnectionOptions options);
  void readLoop();
  void closeWith(Status why);
  std::shared_ptr<Channel> route(uint32_t code);

  const std::shared_ptr<Transport> transport_;
  std::shared_ptr<Channel> control_;

  std::mutex requestMu_;  // one channel request at a time
  mutable std::mutex mu_;
  std::condition_variable closedCv_;
  std::map<uint32_t, std::shared_ptr<Channel>> channels_;
  uint32_t nextCode_ = 1;
  std::optional<Status> closedWith_;
  std::function<void(const Status&)> onClosed_;
};

}  // namespace morvane::dtx
