#pragma once
// The step the user has to take before a session can open: "connect", "trust", "unsupported"
// (detail "iOS <version>") or "devmode". The diagnosis makes it; the engine publishes it.

#include <string>

namespace morvane {

// Never changed once made: a new diagnosis replaces the whole record, so snapshots may share it.
struct Setup {
  std::string step;
  std::string detail;

  bool operator==(const Setup&) const = default;
};

}  // namespace morvane
