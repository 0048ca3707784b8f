#include "http/events.hpp"

#include <memory>
#include <mutex>

#include "http/api.hpp"

namespace morvane::http {
namespace {

// The event text of the State most recently published, shared by every stream: the first stream
// to send a State encodes it, the others reuse the text.
class LastEvent {
 public:
  std::shared_ptr<const std::string> textOf(const std::shared_ptr<const State>& s) {
    std::lock_guard lock(mu_);
    if (s != state_) {
      state_ = s;
      text_ = encode(*s);
    }
    return text_;
  }

  // "data: <State as JSON>\n\n", or null when the State cannot be encoded.
  static std::shared_ptr<const std::string> encode(const State& s) {
    auto json = encodeState(s);
    if (!json) return nullptr;
    return std::make_shared<const std::string>("data: " + *json + "\n\n");
  }

 private:
  std::mutex mu_;
  std::shared_ptr<const State> state_;
  std::shared_ptr<const std::string> text_;
};

// One place among the engine's subscribers, given back however the stream ends.
struct Subscription {
  Engine& engine;
  std::shared_ptr<StateQueue> q;
  ~Subscription() {
    if (q) engine.Unsubscribe(q);
  }
};

void send(ResponseWriter& w, const std::shared_ptr<const std::string>& event) {
  if (!event) return;  // a State that cannot be encoded is skipped; the stream goes on
  w.write(*event);
  w.flush();
}

}  // namespace

Handler hEvents(Engine& engine, std::chrono::milliseconds keepAlive) {
  return [&engine, keepAlive, last = std::make_shared<LastEvent>()](ResponseWriter& w, Request&) {
    const Subscription sub{engine, engine.Subscribe()};
    const auto& q = sub.q;
    if (!q) return failJSON(w, 503, Error("demasiadas conexiones de estado abiertas"));
    w.setHeader("Content-Type", "text/event-stream");
    w.setHeader("Cache-Control", "no-cache");
    w.setHeader("Connection", "keep-alive");
    w.writeHeader(200);
    send(w, LastEvent::encode(engine.Snapshot()));
    // The ticker keeps its own rhythm: events in between do not push the next comment back.
    auto nextTick = std::chrono::steady_clock::now() + keepAlive;
    for (bool open = true; open;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - std::chrono::steady_clock::now());
      switch (w.wait(q->fd(), std::max(left, std::chrono::milliseconds(0)))) {
        case ResponseWriter::Wait::Timeout:
          w.write(": keepalive\n\n");
          w.flush();
          nextTick += keepAlive;
          break;
        case ResponseWriter::Wait::Ready:
          while (auto s = q->poll()) send(w, last->textOf(s));
          open = !q->ended();
          break;
        case ResponseWriter::Wait::Gone: open = false; break;
      }
    }
  };
}

}  // namespace morvane::http
