#include "http/mux.hpp"

namespace morvane::http {

Handler Mux::handler() const {
  return [this](ResponseWriter& w, Request& r) {
    if (auto it = routes_.find(r.path()); it != routes_.end()) return it->second(w, r);
    if (fallback_) return fallback_(w, r);
    writeTextError(w, 404, "404 page not found");
  };
}

}  // namespace morvane::http
