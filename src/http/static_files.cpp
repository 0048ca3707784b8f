#include "http/static_files.hpp"

#include <array>
#include <utility>

namespace morvane::http {
namespace {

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
  for (const auto& [ext, type] : kTypes) {
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace

Handler staticFiles(EmbeddedDir dir) {
  return [dir = std::move(dir)](ResponseWriter& w, Request& r) {
    const std::string& path = r.path();
    if (path.ends_with("/index.html")) {
      w.setHeader("Location", "./");
      w.writeHeader(301);
      return;
    }
    std::string rel = path.substr(path.empty() ? 0 : 1);
    if (rel.empty() || rel.ends_with('/')) rel += "index.html";
    // No ".." walks out of the folder: lookups are exact names among the compiled-in files.
    const EmbeddedFile* f = dir.find(rel);
    if (f == nullptr) return writeTextError(w, 404, "404 page not found");
    w.setHeader("Content-Type", std::string(contentType(f->path)));
    w.writeHeader(200);
    w.write(f->data);
  };
}

}  // namespace morvane::http
