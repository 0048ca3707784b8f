#include "engine/engine.hpp"

#include <unistd.h>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/json_read.hpp"
#include "base/log.hpp"
#include "route/geo.hpp"

namespace morvane {

std::unique_ptr<Engine> NewEngine(std::string stateDir, EngineLinks links) {
  return std::make_unique<Engine>(std::move(stateDir), std::move(links));
}

Engine::~Engine() {
  lifeline->end();
  stopMovement();
  // A route that ended by itself may still be publishing its end.
  std::shared_future<void> ended;
  {
    std::lock_guard lock(mu);
    ended = lastPlaybackEnded;
  }
  if (ended.valid()) ended.wait_for(links_.timing.routeStopWait);
}

std::shared_ptr<StateQueue> Engine::Subscribe() {
  std::lock_guard lock(subsMu);
  if (subs.size() >= kMaxSubscribers) return nullptr;
  auto q = std::make_shared<StateQueue>(kQueueCapacity);
  subs.insert(q);
  return q;
}

void Engine::Unsubscribe(const std::shared_ptr<StateQueue>& q) {
  std::lock_guard lock(subsMu);
  if (subs.erase(q) > 0) q->close();
}

void Engine::emit() {
  // One copy for every subscriber.
  const auto snap = std::make_shared<const State>(Snapshot());
  std::lock_guard lock(subsMu);
  for (const auto& q : subs) q->offer(snap);
}

State Engine::Snapshot() const {
  std::lock_guard lock(mu);
  return state;  // State holds values only, so a copy is deep; Setup is shared by design
}

std::optional<latLon> Engine::desired() const {
  std::lock_guard lock(mu);
  return desired_;
}

std::string Engine::desiredPath() const {
  return joinPath(stateDir_, "desired.json");
}

namespace {

// Members other than lat and lon are ignored, a missing one reads as 0, null leaves it at 0.
std::optional<latLon> decodeLatLon(const std::string& text) {
  try {
    const JsonValue v = JsonValue::parse(text);
    latLon out;
    if (v.is_null()) return out;
    if (!v.is_object()) return std::nullopt;
    for (auto [name, field] : {std::pair{"lat", &out.lat}, std::pair{"lon", &out.lon}}) {
      const JsonValue* m = jsonMember(v, name);
      if (m == nullptr || m->is_null()) continue;
      if (!m->is_number()) return std::nullopt;
      *field = m->get<double>();
    }
    // Re-applied by every pass and beat: a point off the globe must never reach the device.
    if (!validLatLon(out.lat, out.lon)) return std::nullopt;
    return out;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void Engine::LoadDesired() {
  removeAtomicWriteLeftovers(desiredPath());
  auto text = readFile(desiredPath());
  if (!text) return;
  const std::optional<latLon> d = decodeLatLon(*text);
  if (!d) return;
  {
    std::lock_guard lock(mu);
    desired_ = d;
  }
  log::info("ubicacion recuperada de disco", {{"lat", d->lat}, {"lon", d->lon}});
}

void Engine::saveDesired() {
  // Read under the write lock: of two racing writes, the later one writes the later value.
  std::lock_guard writing(saveMu);
  const std::optional<latLon> d = desired();
  const std::string path = desiredPath();
  if (!d) {
    ::unlink(path.c_str());
    return;
  }
  if (!makeDirs(stateDir_)) return;
  JsonWriter w;
  w.beginObject().key("lat").number(d->lat).key("lon").number(d->lon).endObject();
  auto bytes = std::move(w).finish();
  if (!bytes) return;
  (void)writeFileAtomic(path, *bytes);
}

}  // namespace morvane
