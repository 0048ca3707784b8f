#include "http/api_bodies.hpp"

#include "base/json_read.hpp"

namespace morvane::http {
namespace {

// The body's first value as an object; null reads as an empty one.
Result<JsonValue> decodeObject(std::string_view body) {
  auto v = readFirstJson(body);
  if (!v) return fail(v.error());
  if (v->is_null()) return JsonValue::object();
  if (!v->is_object()) return fail(jsonTypeError(v->type_name(), "object"));
  return v;
}

Result<double> coordinate(const JsonValue& v) {
  if (v.is_null()) return 0.0;
  if (!v.is_number()) return fail(jsonTypeError("points", "[][2]float64"));
  return v.get<double>();
}

Result<std::vector<RoutePoint>> decodePoints(const JsonValue& obj) {
  std::vector<RoutePoint> points;
  const JsonValue* list = jsonMember(obj, "points");
  if (list == nullptr || list->is_null()) return points;
  if (!list->is_array()) return fail(jsonTypeError("points", "[][2]float64"));
  points.reserve(list->size());
  for (const JsonValue& inner : *list) {
    RoutePoint p{0, 0};
    if (!inner.is_null() && !inner.is_array()) return fail(jsonTypeError("points", "[][2]float64"));
    // Numbers after the second are not looked at.
    for (size_t i = 0; inner.is_array() && i < inner.size() && i < 2; ++i) {
      auto c = coordinate(inner[i]);
      if (!c) return fail(c.error());
      p[i] = *c;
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
