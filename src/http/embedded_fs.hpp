#pragma once
// Files compiled into the executable, looked up by their path relative to the source tree.

#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane {

struct EmbeddedFile {
  std::string_view path;  // e.g. "ui/index.html"
  std::string_view data;
};

class EmbeddedDir {
 public:
  // The files below `dir`, addressed relative to it; fails when `dir` holds none.
  static Result<EmbeddedDir> sub(std::span<const EmbeddedFile> files, std::string_view dir);

  // The file at the relative path, or nullptr.
  const EmbeddedFile* find(std::string_view rel) const;

 private:
  std::span<const EmbeddedFile> files_;
  std::string prefix_;
};

}  // namespace morvane
