#include "http/api_bodies.hpp"

#include <fmt/format.h>

#include "base/json_read.hpp"

namespace morvane::http {
namespace {

const Error& kErrNotObject = Error::lasting("el cuerpo debe ser un objeto JSON entre llaves con los campos de la petición");

// The body's first value as an object; null reads as an empty one.
Result<JsonValue> decodeObject(std::string_view body) {
  auto v = readFirstJson(body);
  if (!v) return fail(v.error());
  if (v->is_null()) return JsonValue::object();
  if (!v->is_object()) return fail(kErrNotObject);
  return v;
}

Error pointError(size_t index) {
  return Error(fmt::format("points[{}] debe ser un punto [latitud, longitud] con dos números", index));
}

Result<std::vector<RoutePoint>> decodePoints(const JsonValue& obj) {
  std::vector<RoutePoint> points;
  const JsonValue* list = jsonMember(obj, "points");
  if (list == nullptr || list->is_null()) return points;
  if (!list->is_array()) return fail(jsonTypeError("points", "una lista de puntos [latitud, longitud]"));
  points.reserve(list->size());
  for (const JsonValue& inner : *list) {
    RoutePoint p{0, 0};
    if (!inner.is_null() && !inner.is_array()) return fail(pointError(points.size()));
    // Numbers after the second are not looked at; null counts as 0.
    for (size_t i = 0; inner.is_array() && i < inner.size() && i < 2; ++i) {
      if (inner[i].is_null()) continue;
      if (!inner[i].is_number()) return fail(pointError(points.size()));
      p[i] = inner[i].get<double>();
    }
    points.push_back(p);
  }
  return points;
}

}  // namespace

Result<LocationBody> decodeLocation(std::string_view body) {
  auto obj = decodeObject(body);
  if (!obj) return fail(obj.error());
  LocationBody out;
  for (auto [key, slot] : {std::pair{"lat", &out.lat}, std::pair{"lon", &out.lon}}) {
    double v = 0;
    const JsonValue* m = jsonMember(*obj, key);
    if (auto st = readMember(*obj, key, v); !st) return fail(st.error());
    if (m != nullptr && !m->is_null()) *slot = v;
  }
  return out;
}

Result<RouteBody> decodeRoute(std::string_view body) {
  auto obj = decodeObject(body);
  if (!obj) return fail(obj.error());
  RouteBody out;
  auto points = decodePoints(*obj);
  if (!points) return fail(points.error());
  out.points = std::move(*points);
  for (const Status& st : {readMember(*obj, "speed_kmh", out.speedKmh), readMember(*obj, "loop", out.loop)}) {
    if (!st) return fail(st.error());
  }
  return out;
}

Result<bool> decodeEnabled(std::string_view body) {
  auto obj = decodeObject(body);
  if (!obj) return fail(obj.error());
  bool enabled = false;
  if (auto st = readMember(*obj, "enabled", enabled); !st) return fail(st.error());
  return enabled;
}

Result<std::string> decodeURL(std::string_view body) {
  auto obj = decodeObject(body);
  if (!obj) return fail(obj.error());
  std::string url;
  if (auto st = readMember(*obj, "url", url); !st) return fail(st.error());
  return url;
}

}  // namespace morvane::http
