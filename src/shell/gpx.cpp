#include "shell/gpx.hpp"

#include <fmt/format.h>

#include <pugixml.hpp>

#include "base/number.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace morvane {
namespace {

using Points = std::vector<std::array<double, 2>>;

std::string_view localName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  if (const size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

// The element children of `parent` with that local name.
std::vector<pugi::xml_node> children(const pugi::xml_node& parent, std::string_view name) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c : parent.children()) {
    if (c.type() == pugi::node_element && localName(c) == name) out.push_back(c);
  }
  return out;
}

// The attribute with that local name, if any.
pugi::xml_attribute attribute(const pugi::xml_node& n, std::string_view name) {
  for (pugi::xml_attribute a : n.attributes()) {
    std::string_view an = a.name();
    if (const size_t colon = an.find(':'); colon != std::string_view::npos) an.remove_prefix(colon + 1);
    if (an == name) return a;
  }
  return {};
}

Result<double> coordinate(const pugi::xml_node& point, std::string_view name) {
  const std::string_view text = attribute(point, name).value();
  if (text.empty()) return 0.0;
  auto v = parseDecimal(trimSpace(text));
  if (!v) return fail(fmt::format("{} {} no es un número", name, quoted(text)));
  return *v;
}

Status appendPoints(const std::vector<pugi::xml_node>& elements, Points& out) {
  for (const pugi::xml_node& e : elements) {
    auto lat = coordinate(e, "lat");
    if (!lat) return fail(lat.error());
    auto lon = coordinate(e, "lon");
    if (!lon) return fail(lon.error());
    out.push_back({*lat, *lon});
  }
  return {};
}

// Every kind of point of the document, in document order within each kind.
struct Collected {
  Points track, route, waypoints;
};

Result<Collected> collect(const pugi::xml_node& root) {
  Collected c;
  for (const pugi::xml_node& trk : children(root, "trk")) {
    for (const pugi::xml_node& seg : children(trk, "trkseg")) {
      if (auto st = appendPoints(children(seg, "trkpt"), c.track); !st) return fail(st.error());
    }
  }
  for (const pugi::xml_node& rte : children(root, "rte")) {
    if (auto st = appendPoints(children(rte, "rtept"), c.route); !st) return fail(st.error());
  }
  if (auto st = appendPoints(children(root, "wpt"), c.waypoints); !st) return fail(st.error());
  return c;
}

// The XML is read as UTF-8 only: a document that says it is in another encoding, or is not
// valid UTF-8, is refused rather than read wrongly.
Status checkEncoding(const pugi::xml_document& doc, std::string_view bytes) {
  if (!validUTF8(bytes)) return fail("el documento no es UTF-8 válido");
  for (pugi::xml_node n : doc.children()) {
    if (n.type() != pugi::node_declaration) continue;
    const std::string_view encoding = n.attribute("encoding").value();
    if (!encoding.empty() && !equalFold(encoding, "utf-8"))
      return fail(fmt::format("codificación {} no admitida", quoted(encoding)));
  }
  return {};
}

Error unreadable(const Error& why) {
  return Error::wrapping(why, "GPX ilegible: " + why.text());
}

}  // namespace

Result<Points> parseGPX(std::string_view bytes) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
  if (!parsed)
    return fail(
        unreadable(Error(fmt::format("XML mal formado en el byte {}: {}", parsed.offset, parsed.description()))));
  if (auto st = checkEncoding(doc, bytes); !st) return fail(unreadable(st.error()));
  const pugi::xml_node root = doc.document_element();
  if (!root) return fail(unreadable(Error("el documento no tiene elemento raíz")));

  auto collected = collect(root);
  if (!collected) return fail(unreadable(collected.error()));
  for (Points* kind : {&collected->track, &collected->route, &collected->waypoints}) {
    if (!kind->empty()) return std::move(*kind);
  }
  return fail("el GPX no tiene puntos");
}

}  // namespace morvane
