#pragma once
// The other side of the in-process XPC model that stands in for the system's XPC where it does not
// exist. Production code never includes this: it is how tests play the pairing daemon and check
// that every XPC object the program touched was given back exactly once.
//
// With no peer attached the model behaves like a machine without the daemon: qz_open_browse gives
// null. A peer decides which connections open and answers each message now, later or never.
// Objects freed by their last release are kept as tombstones until the next audit, so a use or a
// release after the end is caught as a fault instead of corrupting memory.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "native/xpc_bridge.h"

namespace morvane::xpcstub {

// Owned objects for building what the daemon sends.
qz_obj makeString(std::string_view value);
qz_obj makeInt64(std::int64_t value);
qz_obj makeEndpoint(std::string_view tag);  // the tag tells the peer which device was reached
qz_obj makeError(std::string_view description);  // like the errors XPC delivers: not a dictionary
void setString(qz_obj dict, const char* key, std::string_view value);

// A compact text of any object, keys sorted: {a: "x", b: 7, c: false, d: endpoint(tag)}.
std::string describe(qz_obj obj);

struct Connection {
  std::uint64_t id = 0;
  std::string service;   // for a mach-service connection
  std::string endpoint;  // the endpoint's tag, for a connection made from an endpoint
};

struct PendingReply;

// The right to answer one message. Unanswered replies get a connection error when their
// connection is cancelled, as XPC does.
class Reply {
 public:
  explicit Reply(std::shared_ptr<PendingReply> pending) : pending_(std::move(pending)) {}
  void send(qz_obj reply);  // borrowed; delivered on the reply queue; later calls do nothing
  void interrupt();         // delivers the error of an interrupted connection
 private:
  std::shared_ptr<PendingReply> pending_;
};

class Peer {
 public:
  virtual ~Peer() = default;
  virtual bool acceptService(std::string_view service) = 0;
  virtual bool acceptEndpoint(std::string_view tag) = 0;
  // `message` is borrowed for the call. Called on the sender's task.
  virtual void onMessage(const Connection& conn, qz_obj message, Reply reply) = 0;
  virtual void onCancel(const Connection& conn) = 0;
};

// The peer behind every new connection and message; nullptr detaches.
void attach(Peer* peer);

// Queues an event (borrowed) for a browse connection's handler on the pairing queue. Dropped when
// the connection is gone or cancelled.
void postEvent(std::uint64_t connection, qz_obj event);

// Waits until no event or reply is being delivered, then returns what is wrong ("" when nothing):
// objects still alive and every fault seen since the last audit. Forgets both afterwards.
std::string settleAndAudit(std::chrono::milliseconds limit);

}  // namespace morvane::xpcstub
