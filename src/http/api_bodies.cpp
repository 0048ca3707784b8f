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

// A list of numbers, or nothing when the member is absent or null.
Result<std::optional<std::vector<double>>> decodeNumbers(const JsonValue& obj, std::string_view key,
                                                         std::string_view expected) {
  const JsonValue* list = jsonMember(obj, key);
  if (list == nullptr || list->is_null()) return std::nullopt;
  if (!list->is_array()) return fail(jsonTypeError(key, expected));
  std::vector<double> out;
  out.reserve(list->size());
  for (const JsonValue& v : *list) {
    if (!v.is_number()) return fail(jsonTypeError(key, expected));
    out.push_back(v.get<double>());
  }
  return out;
}

// An optional number: absent or null stays empty.
Status readOptional(const JsonValue& obj, std::string_view key, std::optional<double>& out) {
  double v = 0;
  if (auto st = readMember(obj, key, v); !st) return st;
  if (const JsonValue* m = jsonMember(obj, key); m != nullptr && !m->is_null()) out = v;
  return {};
}

}  // namespace

Result<LocationBody> decodeLocation(std::string_view body) {
  auto obj = decodeObject(body);
  if (!obj) return fail(obj.error());
  LocationBody out;
  for (auto [key, slot] : {std::pair{"lat", &out.lat}, std::pair{"lon", &out.lon}}) {
    if (auto st = readOptional(*obj, key, *slot); !st) return fail(st.error());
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
  for (const Status& st :
       {readMember(*obj, "speed_kmh", out.speedKmh), readMember(*obj, "loop", out.loop),
        readMember(*obj, "circuit", out.circuit), readMember(*obj, "speed_variation", out.speedVariation),
        readMember(*obj, "time_scale", out.timeScale)}) {
    if (!st) return fail(st.error());
  }
  auto times = decodeNumbers(*obj, "times", "una lista de segundos desde el primer punto, uno por punto");
  if (!times) return fail(times.error());
  out.times = std::move(*times);
  return out;
}

Result<WalkBody> decodeWalk(std::string_view body) {
  auto obj = decodeObject(body);
  if (!obj) return fail(obj.error());
  WalkBody out;
  for (const Status& st : {readOptional(*obj, "heading", out.heading), readMember(*obj, "speed_kmh", out.speedKmh)}) {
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
