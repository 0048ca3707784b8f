// The XPC bridge where the system has no XPC: a small in-process model of reference-counted XPC
// objects, connections and reply handlers. With no peer attached (see xpc_stub.hpp) nothing can be
// opened, which is what the tunnel layer meets on a machine without the pairing daemon.

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "native/xpc_bridge.h"
#include "native/xpc_stub.hpp"

namespace morvane::xpcstub {
namespace {

// Keeps objects and connections in one World behind one mutex, where a stale or unknown handle
// becomes a recorded fault. A message goes through sendWithReply to the attached peer and its
// answer comes back through deliver on a thread of its own, while browse events run one after
// another on the pairing queue. Both routes count themselves in inFlight, which settleAndAudit
// waits on before it reports. Functions ending in Locked need the mutex held already; peers and
// handlers are called with it released, since they may call back in here and the mutex is not
// recursive.
enum class Kind { Dictionary, String, Int64, Bool, Endpoint, Connection, Error };

// A handle is the address of an Object. Because the memory stays in World::objects after death, no
// new object can take that address before the next audit, and a stale handle is still recognised.
struct Object {
  Kind kind;
  int refs = 1;
  bool dead = false;
  std::string text;          // string value, endpoint tag, error description
  std::int64_t number = 0;   // integer or boolean value, connection id
  std::map<std::string, Object*> entries;  // dictionary values, one reference each
};

// Cancelling sets the flag but keeps the entry, so a second cancel is recognised and the last
// release can tell whether a cancel came first.
struct ConnState {
  Connection info;
  bool browse = false;
  bool cancelled = false;
  std::vector<std::shared_ptr<PendingReply>> pending;
};

struct World {
  std::mutex mu;
  std::condition_variable idle;
  std::unordered_map<Object*, std::unique_ptr<Object>> objects;  // alive, and tombstones until audit
  std::vector<std::string> faults;
  std::map<std::uint64_t, ConnState> conns;
  // Starts at 1, so the 0 in a PendingReply not tied to a connection matches no entry in conns.
  std::uint64_t nextConn = 1;
  Peer* peer = nullptr;
  int inFlight = 0;  // events and replies queued or being delivered
};

World& world() {
  static World* w = new World;  // never destroyed: detached delivery threads may outlive main
  return *w;
}

// The pairing queue: one serial worker for the whole process, made on first use.
class SerialQueue {
 public:
  // The detached thread uses this object for as long as the process runs, so a queue must never be
  // destroyed; pairingQueue leaks its one instance for that reason.
  SerialQueue() {
    std::thread([this] { run(); }).detach();
  }
  void post(std::function<void()> task) {
    std::lock_guard lock(mu_);
    tasks_.push_back(std::move(task));
    cv_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs with the lock released, so a task may post another without deadlock. The next task
      // starts only after this one returns, which keeps events in order.
      task();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

SerialQueue& pairingQueue() {
  static SerialQueue* queue = new SerialQueue;
  return *queue;
}

const char* kindName(Kind k) {
  switch (k) {
    case Kind::Dictionary: return "dictionary";
    case Kind::String: return "string";
    case Kind::Int64: return "int64";
    case Kind::Bool: return "bool";
    case Kind::Endpoint: return "endpoint";
    case Kind::Connection: return "connection";
    case Kind::Error: return "error";
  }
  return "?";
}

// The live object behind `obj`, or nullptr (a fault unless `obj` is null). Caller holds w.mu.
Object* lookupLocked(World& w, qz_obj obj, const char* use) {
  if (obj == nullptr) return nullptr;
  // Compares addresses only, so an unknown pointer is never dereferenced.
  auto it = w.objects.find(static_cast<Object*>(obj));
  if (it == w.objects.end()) {
    w.faults.push_back(fmt::format("{} of an unknown object", use));
    return nullptr;
  }
  if (it->second->dead) {
    w.faults.push_back(fmt::format("{} of a freed {}", use, kindName(it->second->kind)));
    return nullptr;
  }
  return it->second.get();
}

Object* createLocked(World& w, Kind kind) {
  auto obj = std::make_unique<Object>();
  obj->kind = kind;
  Object* raw = obj.get();
  w.objects.emplace(raw, std::move(obj));
  return raw;
}

Object* create(Kind kind) {
  World& w = world();
  std::lock_guard lock(w.mu);
  return createLocked(w, kind);
}

// Gives back one reference. At zero the object becomes a tombstone and passes the release on to
// its dictionary entries, which survive if someone else still holds them.
void releaseLocked(World& w, Object* o) {
  if (--o->refs > 0) return;
  o->dead = true;
  for (auto& [key, value] : o->entries) releaseLocked(w, value);
  o->entries.clear();
  if (o->kind != Kind::Connection) return;
  auto it = w.conns.find(static_cast<std::uint64_t>(o->number));
  if (it == w.conns.end()) return;
  if (!it->second.cancelled) w.faults.push_back("connection released without being cancelled");
  w.conns.erase(it);
}

// Takes over the caller's reference to `value` on every path, storing it or releasing it when the
// target is no dictionary, so callers must not release it afterwards.
void setLocked(World& w, qz_obj dict, const char* key, Object* value) {
  Object* d = lookupLocked(w, dict, "set");
  if (d == nullptr || d->kind != Kind::Dictionary) {
    w.faults.push_back("set on something that is not a dictionary");
    releaseLocked(w, value);
    return;
  }
  // try_emplace leaves an existing entry untouched, so the old value can still be released before
  // it is replaced.
  auto [it, inserted] = d->entries.try_emplace(key, value);
  if (!inserted) {
    releaseLocked(w, it->second);
    it->second = value;
  }
}

Object* scalar(Kind kind, std::int64_t number, std::string_view text = {}) {
  Object* o = create(kind);
  o->number = number;
  o->text = text;
  return o;
}

std::string describeLocked(const Object* o) {
  if (o->dead) return "<freed>";
  switch (o->kind) {
    case Kind::Dictionary: {
      std::string out = "{";
      for (const auto& [key, value] : o->entries) {
        if (out.size() > 1) out += ", ";
        out += key + ": " + describeLocked(value);
      }
      return out + "}";
    }
    case Kind::String: return "\"" + o->text + "\"";
    case Kind::Int64: return std::to_string(o->number);
    case Kind::Bool: return o->number != 0 ? "true" : "false";
    case Kind::Endpoint: return "endpoint(" + o->text + ")";
    case Kind::Connection: return "connection(" + o->text + ")";
    case Kind::Error: return "error(" + o->text + ")";
  }
  return "?";
}

// Pairs with the increment made before a delivery is queued. It has to come after the delivered
// object's release, or an audit woken at 0 could list that object as alive.
void finishDelivery() {
  World& w = world();
  std::lock_guard lock(w.mu);
  if (--w.inFlight == 0) w.idle.notify_all();
}

}  // namespace

// Shared by the peer's Reply and the connection's pending list, so an answer and a cancel can
// race; whichever sets `done` first under the mutex wins.
struct PendingReply {
  std::uint64_t conn = 0;
  bool done = false;  // guarded by world().mu
  std::function<void(qz_obj)> handler;
};

namespace {

// Hands `reply` to the handler on a task of its own, as XPC does on the global queue. The reply is
// borrowed, or owned when `owned` (an error made for the occasion). Only the first delivery of a
// pending reply counts.
void deliver(const std::shared_ptr<PendingReply>& pending, qz_obj reply, bool owned) {
  World& w = world();
  std::function<void(qz_obj)> handler;
  {
    std::lock_guard lock(w.mu);
    Object* o = lookupLocked(w, reply, "reply");
    // An unusable reply returns before `done` is set, so the message stays open for a later answer
    // or a cancel.
    if (o == nullptr) return;
    if (pending->done) {
      // No thread will run for this late error, so its only reference is given back here.
      if (owned) releaseLocked(w, o);
      return;
    }
    pending->done = true;
    handler = std::move(pending->handler);
    // The thread below releases one reference in either case: a borrowed reply needs an extra one
    // for that, an owned one brings its own.
    if (!owned) ++o->refs;
    auto it = w.conns.find(pending->conn);
    if (it != w.conns.end()) std::erase(it->second.pending, pending);
    // Counted before the thread exists, so an audit cannot see 0 between the decision to deliver
    // and the delivery.
    ++w.inFlight;
  }
  std::thread([handler = std::move(handler), reply]() mutable {
    handler(reply);
    handler = nullptr;  // the handler's captures (a request context) go before the reply does
    qz_release(reply);
    finishDelivery();
  }).detach();
}

void deliverError(const std::shared_ptr<PendingReply>& pending, std::string_view description) {
  deliver(pending, scalar(Kind::Error, 0, description), true);
}

qz_obj openConnection(ConnState state) {
  World& w = world();
  std::lock_guard lock(w.mu);
  Object* o = createLocked(w, Kind::Connection);
  state.info.id = w.nextConn++;
  o->number = static_cast<std::int64_t>(state.info.id);
  // Read before `state` is moved into the map below.
  o->text = state.browse ? state.info.service : state.info.endpoint;
  w.conns.emplace(state.info.id, std::move(state));
  return o;
}

// Sends `msg` (borrowed) on `conn`; the handler gets the reply, or an error when the connection is
// cancelled, gone, or has no peer behind it.
void sendWithReply(qz_obj conn, qz_obj msg, std::function<void(qz_obj)> handler) {
  World& w = world();
  auto pending = std::make_shared<PendingReply>();
  pending->handler = std::move(handler);
  Connection info;
  Peer* peer = nullptr;
  {
    std::lock_guard lock(w.mu);
    Object* c = lookupLocked(w, conn, "send");
    auto it = c != nullptr && c->kind == Kind::Connection ? w.conns.find(static_cast<std::uint64_t>(c->number))
                                                          : w.conns.end();
    if (it != w.conns.end() && !it->second.cancelled && w.peer != nullptr) {
      pending->conn = it->first;
      // Registered before the peer sees the message, so a cancel during onMessage finds it, and an
      // answer given there can remove it again.
      it->second.pending.push_back(pending);
      info = it->second.info;
      peer = w.peer;
    }
  }
  if (peer == nullptr) return deliverError(pending, "Connection invalid");
  // Runs on the sender's thread, and the peer may answer before it returns. The message is only
  // borrowed, so a peer that keeps it must retain it.
  peer->onMessage(info, msg, Reply(pending));
}

}  // namespace

void Reply::send(qz_obj reply) { deliver(pending_, reply, false); }

void Reply::interrupt() { deliverError(pending_, "Connection interrupted"); }

qz_obj makeString(std::string_view value) { return scalar(Kind::String, 0, value); }
qz_obj makeInt64(std::int64_t value) { return scalar(Kind::Int64, value); }
qz_obj makeEndpoint(std::string_view tag) { return scalar(Kind::Endpoint, 0, tag); }
qz_obj makeError(std::string_view description) { return scalar(Kind::Error, 0, description); }

void setString(qz_obj dict, const char* key, std::string_view value) {
  World& w = world();
  std::lock_guard lock(w.mu);
  Object* s = createLocked(w, Kind::String);
  s->text = value;
  // The new string's only reference passes to the dictionary, so nothing is released here.
  setLocked(w, dict, key, s);
}

std::string describe(qz_obj obj) {
  if (obj == nullptr) return "null";
  World& w = world();
  std::lock_guard lock(w.mu);
  // Searches the map directly instead of through lookupLocked, so describing a freed or unknown
  // object records no fault.
  auto it = w.objects.find(static_cast<Object*>(obj));
  return it == w.objects.end() ? "<unknown>" : describeLocked(it->second.get());
}

void attach(Peer* peer) {
  World& w = world();
  std::lock_guard lock(w.mu);
  // Stores a borrowed pointer and does not wait for calls already running in the old peer. Open
  // connections stay open, and their next message or cancel goes to the peer attached by then.
  w.peer = peer;
}

void postEvent(std::uint64_t connection, qz_obj event) {
  World& w = world();
  {
    std::lock_guard lock(w.mu);
    auto it = w.conns.find(connection);
    Object* e = lookupLocked(w, event, "post");
    // Cancellation is checked only here: an event that passes still reaches the handler if a
    // cancel follows.
    if (e == nullptr || it == w.conns.end() || it->second.cancelled || !it->second.browse) return;
    ++e->refs;
    ++w.inFlight;
  }
  pairingQueue().post([event] {
    onBrowseEvent(event);
    qz_release(event);
    finishDelivery();
  });
}

std::string settleAndAudit(std::chrono::milliseconds limit) {
  World& w = world();
  std::unique_lock lock(w.mu);
  std::string report;
  // The wait gives up the mutex so that deliveries can finish. After a timeout the audit still
  // goes ahead, and objects held by running deliveries may then be listed as alive.
  if (!w.idle.wait_for(lock, limit, [&] { return w.inFlight == 0; }))
    report += fmt::format("{} deliveries still running; ", w.inFlight);
  for (const std::string& fault : w.faults) report += fault + "; ";
  w.faults.clear();
  std::vector<std::string> alive;
  for (auto it = w.objects.begin(); it != w.objects.end();) {
    Object* o = it->second.get();
    if (!o->dead) {
      alive.push_back(fmt::format("{} with {} reference(s): {}", kindName(o->kind), o->refs, describeLocked(o)));
      // Giving up ownership without freeing also lets a live dictionary visited later describe
      // this object as one of its entries.
      it->second.release();  // leaked for good, so later tests start clean
    }
    // This frees the tombstones, so a handle kept past the audit is no longer recognised as freed.
    it = w.objects.erase(it);
  }
  for (const std::string& a : alive) report += "alive: " + a + "; ";
  return report;
}

}  // namespace morvane::xpcstub

using namespace morvane::xpcstub;

extern "C" {

qz_obj qz_open_browse(const char* service) {
  pairingQueue();  // made once, on first use, as on Apple
  World& w = world();
  Peer* peer = nullptr;
  {
    std::lock_guard lock(w.mu);
    peer = w.peer;
  }
  if (peer == nullptr || !peer->acceptService(service)) return nullptr;
  ConnState state;
  state.browse = true;
  state.info.service = service;
  return openConnection(std::move(state));
}

void qz_send_browse(qz_obj conn) {
  qz_obj inner = qz_dict_new();
  qz_dict_set_bool(inner, "currentDevicesOnly", false);
  qz_obj msg = qz_dict_new();
  setString(msg, "mangledTypeName", "RemotePairing.BrowseRequest");
  qz_dict_set_value(msg, "value", inner);
  // The reply is ignored; browse results arrive separately, as events queued by postEvent.
  sendWithReply(conn, msg, [](qz_obj) {});
  // Storing `inner` raised it to 2 references: this release leaves 1, and the end of the message
  // takes it to 0.
  qz_release(inner);
  qz_release(msg);
}

qz_obj qz_connect_endpoint(qz_obj endpoint) {
  World& w = world();
  std::string tag;
  Peer* peer = nullptr;
  {
    std::lock_guard lock(w.mu);
    Object* e = lookupLocked(w, endpoint, "connect");
    if (e == nullptr || e->kind != Kind::Endpoint) return nullptr;
    // Copied under the lock, so the endpoint may be released elsewhere while the peer is being
    // asked.
    tag = e->text;
    peer = w.peer;
  }
  if (peer == nullptr || !peer->acceptEndpoint(tag)) return nullptr;
  ConnState state;
  state.info.endpoint = tag;
  return openConnection(std::move(state));
}

// Turns the asynchronous reply into a blocking call. The result is an owned dictionary, or null
// for a timeout as well as for an error reply, which the caller cannot tell apart.
qz_obj qz_request(qz_obj conn, const char* type, qz_obj value, int64_t ms) {
  // Shared by the waiter and the reply handler; the last one to let go releases a late reply.
  struct Context {
    std::mutex mu;
    std::condition_variable cv;
    bool answered = false;
    qz_obj reply = nullptr;
    ~Context() { qz_release(reply); }
  };
  auto ctx = std::make_shared<Context>();

  qz_obj msg = qz_dict_new();
  setString(msg, "mangledTypeName", type);
  if (value != nullptr) qz_dict_set_value(msg, "value", value);
  sendWithReply(conn, msg, [ctx](qz_obj reply) {
    std::lock_guard lock(ctx->mu);
    // The delivering thread releases its own reference once this handler returns, so a dictionary
    // needs another to outlive it. An error is not kept, which leaves `reply` null.
    if (qz_is_dict(reply)) ctx->reply = qz_retain(reply);
    ctx->answered = true;
    ctx->cv.notify_all();
  });
  qz_release(msg);

  std::unique_lock lock(ctx->mu);
  // `ms` limits only this wait, not the time spent in onMessage before it. With 200 and an answer
  // at 300, the caller gets null, the handler later stores the reply, and the context's destructor
  // releases it.
  if (!ctx->cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return ctx->answered; })) return nullptr;
  // Empties the context, so its destructor does not release what the caller now owns.
  return std::exchange(ctx->reply, nullptr);
}

// Returns a borrowed value with no reference added; retain it if it must outlast its place in the
// dictionary.
qz_obj qz_dict_get(qz_obj obj, const char* key) {
  World& w = world();
  std::lock_guard lock(w.mu);
  Object* d = lookupLocked(w, obj, "read");
  if (d == nullptr || d->kind != Kind::Dictionary) return nullptr;
  auto it = d->entries.find(key);
  return it == d->entries.end() ? nullptr : it->second;
}

const char* qz_dict_string(qz_obj obj, const char* key) {
  auto* value = static_cast<Object*>(qz_dict_get(obj, key));
  // The characters live as long as the dictionary holds the string, as with XPC.
  return value != nullptr && value->kind == Kind::String ? value->text.c_str() : nullptr;
}

// A missing key, a value of another kind and a stored 0 all give 0.
int64_t qz_dict_int64(qz_obj obj, const char* key) {
  auto* value = static_cast<Object*>(qz_dict_get(obj, key));
  return value != nullptr && value->kind == Kind::Int64 ? value->number : 0;
}

qz_obj qz_retain(qz_obj obj) {
  World& w = world();
  std::lock_guard lock(w.mu);
  Object* o = lookupLocked(w, obj, "retain");
  if (o != nullptr) ++o->refs;
  // Returned even when the lookup failed, so a non-null result does not show that the object is
  // alive.
  return obj;
}

void qz_release(qz_obj obj) {
  World& w = world();
  std::lock_guard lock(w.mu);
  // A null handle passes without a fault, which lets an empty XpcObject or request context release
  // unconditionally.
  if (Object* o = lookupLocked(w, obj, "release")) releaseLocked(w, o);
}

int qz_is_dict(qz_obj obj) {
  World& w = world();
  std::lock_guard lock(w.mu);
  Object* o = lookupLocked(w, obj, "type check");
  return o != nullptr && o->kind == Kind::Dictionary ? 1 : 0;
}

qz_obj qz_dict_new(void) { return create(Kind::Dictionary); }

void qz_dict_set_bool(qz_obj dict, const char* key, bool value) {
  World& w = world();
  std::lock_guard lock(w.mu);
  Object* b = createLocked(w, Kind::Bool);
  b->number = value ? 1 : 0;
  setLocked(w, dict, key, b);
}

void qz_dict_set_int64(qz_obj dict, const char* key, int64_t value) {
  World& w = world();
  std::lock_guard lock(w.mu);
  Object* i = createLocked(w, Kind::Int64);
  i->number = value;
  setLocked(w, dict, key, i);
}

void qz_dict_set_value(qz_obj dict, const char* key, qz_obj value) {
  World& w = world();
  std::lock_guard lock(w.mu);
  Object* v = lookupLocked(w, value, "store");
  if (v == nullptr) return;
  // Retained before setLocked releases the old value: storing the object a key already holds goes
  // from 1 to 2 and back to 1, never through 0.
  ++v->refs;
  setLocked(w, dict, key, v);
}

void qz_cancel(qz_obj conn) {
  World& w = world();
  std::vector<std::shared_ptr<PendingReply>> pending;
  Connection info;
  bool browse = false;
  Peer* peer = nullptr;
  {
    std::lock_guard lock(w.mu);
    Object* c = lookupLocked(w, conn, "cancel");
    if (c == nullptr || c->kind != Kind::Connection) return;
    auto it = w.conns.find(static_cast<std::uint64_t>(c->number));
    // A repeated cancel stops here, so the peer and the browse handler hear of the end once.
    if (it == w.conns.end() || it->second.cancelled) return;
    it->second.cancelled = true;
    // Taken out under the lock but answered after it, because deliverError locks the mutex itself.
    pending.swap(it->second.pending);
    info = it->second.info;
    browse = it->second.browse;
    peer = w.peer;
    // Counts the closing event in advance, so an audit that starts before it is queued still waits
    // for it.
    if (browse) ++w.inFlight;
  }
  for (const auto& p : pending) deliverError(p, "Connection invalid");
  // The browse handler hears of the end like any XPC event handler does: one error event.
  if (browse) {
    qz_obj error = makeError("Connection invalid");
    pairingQueue().post([error] {
      onBrowseEvent(error);
      qz_release(error);
      finishDelivery();
    });
  }
  if (peer != nullptr) peer->onCancel(info);
}

}  // extern "C"
