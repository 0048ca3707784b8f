#include "http/api_bodies.hpp"

#include <fmt/format.h>

#include "base/json_read.hpp"

namespace morvane::http {
namespace {

const Error& kErrNotObject = Error::lasting("el cuerpo debe ser un objeto JSON entre llaves con los campos de la petición");

// The body's first value as an object; null reads as an empty one.
Result<JsonValue> decodeObject(std::string_view body, JsonPairList* streamed = nullptr) {
  auto v = readFirstJson(body, streamed);
  if (!v) return fail(v.error());
  if (v->is_null()) return JsonValue::object();
  if (!v->is_object()) return fail(kErrNotObject);
  return v;
}

Error pointError(size_t index) {
  return Error(fmt::format("points[{}] debe ser un punto [latitud, longitud] con dos números", index));
}

// The last "points" member decides: null or absent is no point, a list was read aside as it was
// parsed.
Result<std::vector<RoutePoint>> decodePoints(const JsonValue& obj, JsonPairList& streamed) {
  const JsonValue* list = jsonMember(obj, "points");
  if (list == nullptr || list->is_null()) return std::vector<RoutePoint>{};
  if (!list->is_array()) return fail(jsonTypeError("points", "una lista de puntos [latitud, longitud]"));
  if (streamed.badElement) return fail(pointError(*streamed.badElement));
  return std::move(streamed.pairs);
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
  JsonPairList streamed{.member = "points", .pairs = {}, .badElement = {}};
  auto obj = decodeObject(body, &streamed);
  if (!obj) return fail(obj.error());
  RouteBody out;
  auto points = decodePoints(*obj, streamed);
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
