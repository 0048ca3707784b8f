#include "http/events.hpp"

#include "http/api.hpp"

namespace morvane::http {
namespace {

void sendState(ResponseWriter& w, const State& s) {
  auto json = encodeState(s);
  if (!json) return;  // a State that cannot be encoded is skipped; the stream goes on
  w.write("data: ");
  w.write(*json);
  w.write("\n\n");
  w.flush();
}

}  // namespace

Handler hEvents(Engine& engine, std::chrono::milliseconds keepAlive) {
  return [&engine, keepAlive](ResponseWriter& w, Request&) {
    auto q = engine.Subscribe();
    if (!q) return failJSON(w, 503, Error("demasiadas conexiones de estado abiertas"));
    w.setHeader("Content-Type", "text/event-stream");
    w.setHeader("Cache-Control", "no-cache");
    w.setHeader("Connection", "keep-alive");
    w.writeHeader(200);
    sendState(w, engine.Snapshot());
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
          while (auto s = q->poll()) sendState(w, *s);
          open = !q->ended();
          break;
        case ResponseWriter::Wait::Gone: open = false; break;
      }
    }
    engine.Unsubscribe(q);
  };
}

}  // namespace morvane::http
