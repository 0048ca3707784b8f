#include "http/events.hpp"

#include <memory>

#include "http/api.hpp"
#include "http/event_fanout.hpp"

namespace morvane::http {

Handler hEvents(Engine& engine, std::chrono::milliseconds keepAlive) {
  return [fanout = std::make_shared<EventFanout>(engine, keepAlive)](ResponseWriter& w, Request& req) {
    auto place = fanout->reserve();
    if (!place) return failJSON(w, 503, Error("demasiadas conexiones de estado abiertas"));
    w.setHeader("Content-Type", "text/event-stream");
    w.setHeader("Cache-Control", "no-cache");
    w.setHeader("Connection", "keep-alive");
    w.writeHeader(200);
    w.flush();
    // The answer to HEAD is the header alone; its connection goes on to the next request.
    if (req.method() == "HEAD") return;
    // From here the fan-out writes the events, and this connection's thread is free.
    if (auto socket = w.handOver()) fanout->adopt(std::move(*place), std::move(socket));
  };
}

}  // namespace morvane::http
