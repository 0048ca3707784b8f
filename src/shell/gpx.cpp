#include "shell/gpx.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include <pugixml.hpp>

#include "base/number.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "route/legs.hpp"
#include "shell/iso_time.hpp"
#include "shell/route_points.hpp"

namespace morvane {
namespace {

using Points = std::vector<std::array<double, 2>>;

std::string_view localName(std::string_view name) {
  if (const size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

// The element children of `parent` with that local name.
std::vector<pugi::xml_node> children(const pugi::xml_node& parent, std::string_view name) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c : parent.children()) {
    if (c.type() == pugi::node_element && localName(c.name()) == name) out.push_back(c);
  }
  return out;
}

// The attribute's text with that local name, blanks around it removed; empty when absent.
std::string_view attribute(const pugi::xml_node& n, std::string_view name) {
  for (pugi::xml_attribute a : n.attributes()) {
    if (localName(a.name()) == name) return trimSpace(a.value());
  }
  return {};
}

// Lines count from 1, as editors show them.
size_t lineAt(std::string_view bytes, ptrdiff_t offset) {
  const auto end = static_cast<size_t>(std::clamp<ptrdiff_t>(offset, 0, static_cast<ptrdiff_t>(bytes.size())));
  return 1 + static_cast<size_t>(std::count(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(end), '\n'));
}

size_t firstInvalidUTF8Line(std::string_view bytes) {
  size_t line = 1;
  bool found = false;
  forEachRune(bytes, [&](char32_t r, bool valid) {
    if (found) return;
    found = !valid;
    if (r == '\n') ++line;
  });
  return line;
}

Error unreadable(const std::string& why) {
  return Error("GPX ilegible: " + why);
}

std::string_view xmlFault(pugi::xml_parse_status status) {
  switch (status) {
    case pugi::status_bad_pi: return "hay una declaración <?...?> mal escrita";
    case pugi::status_bad_comment: return "hay un comentario sin cerrar";
    case pugi::status_bad_cdata: return "hay una sección CDATA sin cerrar";
    case pugi::status_bad_doctype: return "hay una declaración DOCTYPE mal escrita";
    case pugi::status_bad_start_element: return "hay una etiqueta de apertura mal escrita o sin cerrar";
    case pugi::status_bad_attribute: return "hay un atributo mal escrito";
    case pugi::status_bad_end_element: return "hay una etiqueta de cierre mal escrita";
    case pugi::status_end_element_mismatch: return "una etiqueta se cierra con otro nombre o no se cierra";
    case pugi::status_out_of_memory: return "no hay memoria para leerlo";
    default: return "hay XML mal escrito";
  }
}

Error malformedXML(std::string_view bytes, const pugi::xml_parse_result& parsed) {
  if (parsed.status == pugi::status_no_document_element)
    return unreadable("el archivo está vacío o no es XML; elige un archivo .gpx");
  return unreadable(fmt::format("línea {}: {}; corrige el archivo o vuelve a exportarlo", lineAt(bytes, parsed.offset),
                                xmlFault(parsed.status)));
}

// The XML is read as UTF-8 only: a document that says it is in another encoding, or is not
// valid UTF-8, is refused rather than read wrongly.
Status checkEncoding(const pugi::xml_document& doc, std::string_view bytes) {
  if (!validUTF8(bytes))
    return fail(unreadable(
        fmt::format("línea {}: el archivo no está en UTF-8; guárdalo como UTF-8", firstInvalidUTF8Line(bytes))));
  for (pugi::xml_node n : doc.children()) {
    if (n.type() != pugi::node_declaration) continue;
    const std::string_view encoding = n.attribute("encoding").value();
    if (!encoding.empty() && !equalFold(encoding, "utf-8"))
      return fail(unreadable(fmt::format("el archivo dice estar en {}; guárdalo como UTF-8", quoted(encoding))));
  }
  return {};
}

enum class Kind { Track, Route, Waypoint };

// Reads every point element it is shown, keeping those of the first kind shown (the walk goes
// tracks, routes, waypoints, so that is the kind taken), and their times when asked to.
class PointReader {
 public:
  PointReader(std::string_view bytes, bool withTimes) : bytes_(bytes), withTimes_(withTimes) {}

  Status read(const pugi::xml_node& point, Kind kind) {
    auto lat = coordinate(point, "lat");
    if (!lat) return fail(lat.error());
    auto lon = coordinate(point, "lon");
    if (!lon) return fail(lon.error());
    if (!taken_) taken_ = kind;
    // The other kinds are never sent; they need only be well formed.
    if (kind != *taken_) return {};
    if (points_.size() == kMaxRoutePoints) return fail(tooManyRoutePoints());
    if (!latLonInRange(*lat, *lon)) return fail(outOfRange(point, *lat, *lon));
    points_.push_back({*lat, *lon});
    return withTimes_ ? readTime(point) : Status{};
  }

  TimedGPX take() { return {std::move(points_), std::move(times_)}; }

 private:
  size_t line(const pugi::xml_node& point) const { return lineAt(bytes_, point.offset_debug()); }

  Result<double> coordinate(const pugi::xml_node& point, std::string_view name) const {
    const std::string_view text = attribute(point, name);
    if (text.empty()) return 0.0;
    auto v = parseDecimal(text);
    if (!v)
      return fail(
          unreadable(fmt::format("línea {}: {} {} no es un número; escribe los grados con punto decimal, "
                                 "como 40.4168",
                                 line(point), name, quoted(text))));
    return *v;
  }

  Status readTime(const pugi::xml_node& point) {
    const std::vector<pugi::xml_node> found = children(point, "time");
    if (found.empty())
      return fail(fmt::format(
          "línea {}: el punto no tiene hora (<time>); para ir al ritmo del GPX cada punto necesita la suya: quita "
          "-gpx-times o usa un GPX con horas",
          line(point)));
    const pugi::xml_node& time = found.front();
    const std::string_view text = trimSpace(time.text().get());
    const auto instant = parseISOTime(text);
    if (!instant)
      return fail(unreadable(fmt::format(
          "línea {}: la hora {} no es una fecha y hora como 2024-05-01T10:00:00Z; corrígela o vuelve a exportar el "
          "archivo",
          line(time), quoted(text))));
    if (!first_) first_ = *instant;
    const double t = *instant - *first_;
    if (!times_.empty() && t < times_.back())
      return fail(fmt::format(
          "línea {}: la hora {} es anterior a la del punto de antes; los puntos tienen que ir en orden de hora: "
          "corrige el archivo o quita -gpx-times",
          line(time), quoted(text)));
    times_.push_back(t);
    return {};
  }

  Error outOfRange(const pugi::xml_node& point, double lat, double lon) const {
    const std::string what = latitudeInRange(lat)
                                 ? fmt::format("la longitud {} está fuera de rango (tiene que estar entre -180 y 180)",
                                               quoted(attribute(point, "lon")))
                                 : fmt::format("la latitud {} está fuera de rango (tiene que estar entre -90 y 90)",
                                               quoted(attribute(point, "lat")));
    const bool swapped = latLonInRange(lon, lat);
    return Error(
        fmt::format("línea {}: {}{}", line(point), what, swapped ? "; ¿están la latitud y la longitud al revés?" : ""));
  }

  std::string_view bytes_;
  bool withTimes_;
  std::optional<Kind> taken_;
  Points points_;
  std::optional<double> first_;
  std::vector<double> times_;
};

Status readPoints(const pugi::xml_node& root, PointReader& reader) {
  for (const pugi::xml_node& trk : children(root, "trk")) {
    for (const pugi::xml_node& seg : children(trk, "trkseg")) {
      for (const pugi::xml_node& point : children(seg, "trkpt")) {
        if (auto st = reader.read(point, Kind::Track); !st) return st;
      }
    }
  }
  for (const pugi::xml_node& rte : children(root, "rte")) {
    for (const pugi::xml_node& point : children(rte, "rtept")) {
      if (auto st = reader.read(point, Kind::Route); !st) return st;
    }
  }
  for (const pugi::xml_node& point : children(root, "wpt")) {
    if (auto st = reader.read(point, Kind::Waypoint); !st) return st;
  }
  return {};
}

Result<TimedGPX> readGPX(std::string_view bytes, bool withTimes) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
  if (!parsed) return fail(malformedXML(bytes, parsed));
  if (auto st = checkEncoding(doc, bytes); !st) return fail(st.error());

  PointReader reader(bytes, withTimes);
  if (auto st = readPoints(doc.document_element(), reader); !st) return fail(st.error());
  TimedGPX taken = reader.take();
  if (taken.points.empty()) return fail("el GPX no tiene puntos");
  return taken;
}

}  // namespace

Result<Points> parseGPX(std::string_view bytes) {
  auto taken = readGPX(bytes, false);
  if (!taken) return fail(taken.error());
  return std::move(taken->points);
}

Result<TimedGPX> parseTimedGPX(std::string_view bytes) {
  return readGPX(bytes, true);
}

}  // namespace morvane
