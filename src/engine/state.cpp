#include "engine/state.hpp"

#include "base/json.hpp"

namespace morvane {

Result<std::string> encodeState(const State& s) {
  JsonWriter w;
  w.beginObject().key("connected").boolean(s.connected).key("device");
  if (s.device) {
    w.beginObject()
        .key("udid")
        .string(s.device->udid)
        .key("name")
        .string(s.device->name)
        .key("product_type")
        .string(s.device->productType)
        .key("product_version")
        .string(s.device->productVersion)
        .key("link")
        .string(s.device->link)
        .endObject();
  } else {
    w.null();
  }
  w.key("location");
  if (s.location) {
    w.beginArray().number((*s.location)[0]).number((*s.location)[1]).endArray();
  } else {
    w.null();
  }
  w.key("routing")
      .boolean(s.routing)
      .key("route_progress")
      .number(s.routeProgress)
      .key("error")
      .string(s.error)
      .key("reconnects")
      .integer(s.reconnects)
      .key("recovering")
      .boolean(s.recovering)
      .key("paused")
      .boolean(s.paused)
      .key("walking")
      .boolean(s.walking)
      .key("heading");
  if (s.heading) {
    w.number(*s.heading);
  } else {
    w.null();
  }
  if (s.setup) {
    w.key("setup").beginObject().key("step").string(s.setup->step);
    if (!s.setup->detail.empty()) w.key("detail").string(s.setup->detail);
    w.endObject();
  }
  w.endObject();
  return std::move(w).finish();
}

}  // namespace morvane
