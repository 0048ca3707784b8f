#include "engine/state_decode.hpp"

#include <sstream>

#include <fmt/format.h>

#include "base/json_read.hpp"

namespace morvane {
namespace {

Error typeError(std::string_view key, std::string_view want) {
  return Error(fmt::format("json: cannot decode {} into {}", key, want));
}

template <typename T>
Status take(const JsonValue& obj, std::string_view key, T& out) {
  const JsonValue* m = jsonMember(obj, key);
  if (m == nullptr || m->is_null()) return {};
  if constexpr (std::is_same_v<T, bool>) {
    if (!m->is_boolean()) return fail(typeError(key, "bool"));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!m->is_string()) return fail(typeError(key, "string"));
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (!m->is_number_integer()) return fail(typeError(key, "int64"));
  } else {
    if (!m->is_number()) return fail(typeError(key, "float64"));
  }
  out = m->get<T>();
  return {};
}

Result<State> fromJson(const JsonValue& v) {
  State s;
  if (v.is_null()) return s;
  if (!v.is_object()) return fail("json: cannot decode a non-object into State");
  for (const Status& st :
       {take(v, "connected", s.connected), take(v, "routing", s.routing), take(v, "route_progress", s.routeProgress),
        take(v, "error", s.error), take(v, "reconnects", s.reconnects), take(v, "recovering", s.recovering)}) {
    if (!st) return fail(st.error());
  }
  if (const JsonValue* d = jsonMember(v, "device"); d != nullptr && !d->is_null()) {
    if (!d->is_object()) return fail(typeError("device", "Device"));
    Device dev;
    for (const Status& st :
         {take(*d, "udid", dev.udid), take(*d, "name", dev.name), take(*d, "product_type", dev.productType),
          take(*d, "product_version", dev.productVersion), take(*d, "link", dev.link)}) {
      if (!st) return fail(st.error());
    }
    s.device = dev;
  }
  if (const JsonValue* l = jsonMember(v, "location"); l != nullptr && !l->is_null()) {
    if (!l->is_array()) return fail(typeError("location", "[]float64"));
    for (const auto& x : *l) {
      if (!x.is_number()) return fail(typeError("location", "[]float64"));
    }
    if (l->size() == 2) s.location = std::array{(*l)[0].get<double>(), (*l)[1].get<double>()};
  }
  if (const JsonValue* u = jsonMember(v, "setup"); u != nullptr && !u->is_null()) {
    if (!u->is_object()) return fail(typeError("setup", "Setup"));
    Setup setup;
    for (const Status& st : {take(*u, "step", setup.step), take(*u, "detail", setup.detail)}) {
      if (!st) return fail(st.error());
    }
    s.setup = std::make_shared<const Setup>(std::move(setup));
  }
  return s;
}

}  // namespace

Result<State> decodeState(std::string_view text) {
  try {
    std::istringstream in{std::string(text)};
    JsonValue v;
    in >> v;
    return fromJson(v);
  } catch (const nlohmann::json::exception& e) {
    return fail(Error(e.what()));
  }
}

}  // namespace morvane
