#pragma once
// The open event streams of one engine, all served by one thread. Each State is encoded once and
// sent with one non-blocking write per stream, so an emit wakes one thread, not one per stream.
// A stream whose socket is full keeps what did not fit in a queue of its own, sent as the socket
// drains; one that would queue more than kMaxQueuedBytes is closed (its client, an EventSource,
// reconnects and starts again from the current State), so a stalled reader neither delays the
// others nor holds more than its socket's buffer and that queue. The thread waits for the
// engine's news, every stream's socket, the servers' stop and the next keep-alive at once; with
// no stream it waits for nothing but a new one. It holds one engine subscription while it has
// streams.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/socket.hpp"
#include "base/waker.hpp"
#include "engine/engine.hpp"
#include "http/stream_socket.hpp"

namespace morvane::http {

class EventFanout {
 public:
  static constexpr size_t kMaxStreams = Engine::kMaxSubscribers;
  // What a stream may hold unsent beyond its socket's buffer: a couple of hundred events.
  static constexpr size_t kMaxQueuedBytes = 64 << 10;
  // A stream socket's kernel buffer, fixed (the kernel would otherwise grow it to megabytes for a
  // reader that stalls); Linux reserves twice this.
  static constexpr int kSocketBuffer = 64 << 10;

  EventFanout(Engine& engine, std::chrono::milliseconds keepAlive);
  // Closes every stream.
  ~EventFanout();
  EventFanout(const EventFanout&) = delete;
  EventFanout& operator=(const EventFanout&) = delete;

  // Room for one stream, held until a stream takes it (adopt) or it is dropped.
  class Place {
   public:
    Place(Place&& o) noexcept : fanout_(std::exchange(o.fanout_, nullptr)) {}
    Place& operator=(Place&&) = delete;
    ~Place();

   private:
    friend class EventFanout;
    explicit Place(EventFanout* f) : fanout_(f) {}
    EventFanout* fanout_;
  };
  // None when kMaxStreams streams are open or the engine takes no more subscribers.
  std::optional<Place> reserve();
  // The stream, whose header is sent, gets the current State, then every change and the
  // keep-alive comments, until its client goes, its queue overflows or its server stops.
  void adopt(Place place, std::unique_ptr<StreamSocket> socket);

 private:
  struct Stream {
    std::unique_ptr<StreamSocket> socket;
    std::string unsent;  // what its socket did not take, in order
    SteadyTime nextKeepAlive;
    bool ended = false;  // removed at the next sweep
  };
  enum class Ending { PeerGone, Overflow, ServerStop };

  // Gives places back; the subscription goes with the last one.
  void release(size_t places);
  void run();
  int msUntilKeepAlive() const;
  void adoptArrivals(StateQueue* queue);
  void sendStates(StateQueue& queue);
  void sendKeepAlives();
  // One piece of the streams' body in both framings, made once for every stream.
  struct Framed {
    explicit Framed(std::string_view body);
    std::string_view plain;
    std::string chunked;
  };
  // Writes `body`, framed for the stream, or queues it behind what is still unsent.
  void send(Stream& s, const Framed& body);
  void drain(Stream& s);
  void end(Stream& s, Ending why);
  // Removes the streams ended since the last sweep.
  void sweep();

  Engine& engine_;
  const std::chrono::milliseconds keepAlive_;

  std::mutex mu_;
  size_t places_ = 0;                  // reserved or taken by a stream
  std::shared_ptr<StateQueue> queue_;  // the subscription, while places_ > 0
  std::vector<std::unique_ptr<StreamSocket>> arrivals_;
  bool closing_ = false;
  Waker news_;  // arrivals_ or closing_ changed
  std::thread thread_;  // started with the first place

  std::vector<Stream> streams_;  // the thread's own
};

}  // namespace morvane::http
