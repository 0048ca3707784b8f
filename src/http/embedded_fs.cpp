#include "http/embedded_fs.hpp"

namespace morvane {

Result<EmbeddedDir> EmbeddedDir::sub(std::span<const EmbeddedFile> files, std::string_view dir) {
  EmbeddedDir d;
  d.files_ = files;
  d.prefix_ = std::string(dir) + "/";
  for (const EmbeddedFile& f : files) {
    if (f.path.starts_with(d.prefix_)) return d;
  }
  return fail("open " + std::string(dir) + ": file does not exist");
}

const EmbeddedFile* EmbeddedDir::find(std::string_view rel) const {
  for (const EmbeddedFile& f : files_) {
    if (f.path.size() == prefix_.size() + rel.size() && f.path.starts_with(prefix_) && f.path.ends_with(rel)) return &f;
  }
  return nullptr;
}

}  // namespace morvane
