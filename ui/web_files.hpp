#pragma once
// The web files compiled into the executable, by their path in the source tree ("ui/index.html").

#include <span>

#include "http/embedded_fs.hpp"

namespace morvane {

std::span<const EmbeddedFile> webFiles();

}  // namespace morvane
