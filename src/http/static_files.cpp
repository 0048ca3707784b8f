/*
 * Answers a request path from the embedded files with a redirect, a 404, a 304 or the file's
 * bytes. The handler looks the path up in the EmbeddedDir it owns, picks the plain or gzip copy
 * through acceptsGzip, then tests that copy's own ETag with matchesEtag. Both header checks split
 * their lists with forEachItem. Headers are set before writeHeader, and the body comes last.
 */
#include "http/static_files.hpp"

#include <array>
#include <utility>

namespace morvane::http {
namespace {

constexpr std::string_view kKeepForGood = "public, max-age=31536000, immutable";
constexpr std::string_view kRevalidate = "no-cache";

std::string_view contentType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".webp", "image/webp"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // The match is case-sensitive, so "a.JS" gets the fallback type.
  for (const auto& [ext, type] : kTypes) {
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Setting bit 0x20 folds 'G' (0x47) to 'g' (0x67), but also pairs '@' with a backtick, so one
    // side should be letters only, as "gzip" is.
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

// Calls `each` with every comma-separated item of a header value, trimmed.
template <typename F>
void forEachItem(std::string_view list, F each) {
  // An empty list makes no call; "a,,b" yields an empty middle item, while "a," ends after "a".
  while (!list.empty()) {
    const size_t comma = list.find(',');
    each(trim(list.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

bool matchesEtag(std::string_view ifNoneMatch, std::string_view etag) {
  bool match = false;
  forEachItem(ifNoneMatch, [&](std::string_view tag) {
    // Weak comparison: a W/ prefix in the header is ignored, while the file's own tag is compared
    // as stored.
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    match = match || tag == "*" || tag == etag;
  });
  return match;
}

}  // namespace

bool acceptsGzip(std::string_view acceptEncoding) {
  bool accepted = false;
  forEachItem(acceptEncoding, [&](std::string_view item) {
    const size_t semi = item.find(';');
    // Other codings are skipped, "*" included; if gzip is listed twice, the last one decides.
    if (!equalsNoCase(trim(item.substr(0, semi)), "gzip")) return;
    accepted = true;
    if (semi == std::string_view::npos) return;
    std::string_view param = trim(item.substr(semi + 1));
    if (!param.starts_with("q=") && !param.starts_with("Q=")) return;
    param.remove_prefix(2);
    // q=0, q=0.0, q=0.000 refuse; any other weight accepts.
    accepted = param.find_first_not_of("0.") != std::string_view::npos;
  });
  return accepted;
}

Handler staticFiles(EmbeddedDir dir) {
  return [dir = std::move(dir)](ResponseWriter& w, Request& r) {
    const std::string& path = r.path();
    if (path.ends_with("/index.html")) {
      // The relative target turns /docs/index.html into /docs/, which the lookup below maps to the
      // same file without another redirect.
      w.setHeader("Location", "./");
      w.writeHeader(301);
      return;
    }
    // The guard matters because substr(1) on an empty string throws. "/" becomes "index.html" and
    // "/docs/" becomes "docs/index.html".
    std::string rel = path.substr(path.empty() ? 0 : 1);
    if (rel.empty() || rel.ends_with('/')) rel += "index.html";
    // No ".." walks out of the folder: lookups are exact names among the compiled-in files.
    const EmbeddedFile* f = dir.find(rel);
    if (f == nullptr) return writeTextError(w, 404, "404 page not found");

    const bool gzip = !f->gzip.empty() && acceptsGzip(r.header("Accept-Encoding").value_or(""));
    const std::string_view etag = gzip ? f->gzipEtag : f->etag;
    w.setHeader("Content-Type", std::string(contentType(f->path)));
    w.setHeader("Cache-Control", std::string(rel.starts_with("vendor/") ? kKeepForGood : kRevalidate));
    // Sent with the plain copy too, so that a cache keeps the two encodings apart.
    if (!f->gzip.empty()) w.setHeader("Vary", "Accept-Encoding");
    if (!etag.empty()) w.setHeader("ETag", std::string(etag));
    if (!etag.empty() && matchesEtag(r.header("If-None-Match").value_or(""), etag)) {
      w.writeHeader(304);
      return;
    }
    if (gzip) w.setHeader("Content-Encoding", "gzip");
    w.writeHeader(200);
    w.write(gzip ? f->gzip : f->data);
  };
}

}  // namespace morvane::http
