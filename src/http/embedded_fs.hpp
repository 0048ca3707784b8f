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
  std::string_view gzip = {};      // the same bytes gzip-compressed at build time; empty when not worth it
  std::string_view etag = {};      // quoted digest of `data`, for revalidation
  std::string_view gzipEtag = {};  // the same for `gzip`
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
