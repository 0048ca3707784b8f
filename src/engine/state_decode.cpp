#include "engine/state_decode.hpp"

#include "base/json_read.hpp"

namespace morvane {
namespace {

Result<State> fromJson(const JsonValue& v) {
  State s;
  if (v.is_null()) return s;
  if (!v.is_object()) return fail("json: cannot decode a non-object into State");
  for (const Status& st : {readMember(v, "connected", s.connected), readMember(v, "routing", s.routing),
                           readMember(v, "route_progress", s.routeProgress), readMember(v, "error", s.error),
                           readMember(v, "reconnects", s.reconnects), readMember(v, "recovering", s.recovering),
                           readMember(v, "paused", s.paused), readMember(v, "walking", s.walking)}) {
    if (!st) return fail(st.error());
  }
  if (const JsonValue* h = jsonMember(v, "heading"); h != nullptr && !h->is_null()) {
    if (!h->is_number()) return fail(jsonTypeError("heading", kJsonNumber));
    s.heading = h->get<double>();
  }
  if (const JsonValue* d = jsonMember(v, "device"); d != nullptr && !d->is_null()) {
    if (!d->is_object()) return fail(jsonTypeError("device", "Device"));
    Device dev;
    for (const Status& st : {readMember(*d, "udid", dev.udid), readMember(*d, "name", dev.name),
                             readMember(*d, "product_type", dev.productType),
                             readMember(*d, "product_version", dev.productVersion), readMember(*d, "link", dev.link)}) {
      if (!st) return fail(st.error());
    }
    s.device = dev;
  }
  if (const JsonValue* l = jsonMember(v, "location"); l != nullptr && !l->is_null()) {
    if (!l->is_array()) return fail(jsonTypeError("location", "[]float64"));
    for (const auto& x : *l) {
      if (!x.is_number()) return fail(jsonTypeError("location", "[]float64"));
    }
    if (l->size() == 2) s.location = std::array{(*l)[0].get<double>(), (*l)[1].get<double>()};
  }
  if (const JsonValue* u = jsonMember(v, "setup"); u != nullptr && !u->is_null()) {
    if (!u->is_object()) return fail(jsonTypeError("setup", "Setup"));
    Setup setup;
    for (const Status& st : {readMember(*u, "step", setup.step), readMember(*u, "detail", setup.detail)}) {
      if (!st) return fail(st.error());
    }
    s.setup = std::make_shared<const Setup>(std::move(setup));
  }
  return s;
}

}  // namespace

Result<State> decodeState(std::string_view text) {
  auto v = readFirstJson(text);
  if (!v) return fail(v.error());
  return fromJson(*v);
}

}  // namespace morvane
