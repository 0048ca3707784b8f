#pragma once
// Exact-path routing: each registered path matches only itself, any method; every other path
// (a trailing slash included) goes to the fallback, which serves the web files.

#include <map>
#include <string>

#include "http/request.hpp"

namespace morvane::http {

class Mux {
 public:
  void handle(std::string path, Handler h) { routes_[std::move(path)] = std::move(h); }
  void fallback(Handler h) { fallback_ = std::move(h); }
  // The routing handler; the Mux must outlive it.
  Handler handler() const;

 private:
  std::map<std::string, Handler, std::less<>> routes_;
  Handler fallback_;
};

}  // namespace morvane::http
