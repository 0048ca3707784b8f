#pragma once
// The web files: "/" gives index.html, other paths their file with the content type of its
// extension, "/index.html" redirects to "/", and a missing file is a 404.

#include "http/embedded_fs.hpp"
#include "http/request.hpp"

namespace morvane::http {

Handler staticFiles(EmbeddedDir dir);

}  // namespace morvane::http
