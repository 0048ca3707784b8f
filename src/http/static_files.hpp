#pragma once
// The web files: "/" gives index.html, other paths their file with the content type of its
// extension, "/index.html" redirects to "/", and a missing file is a 404. A file with a gzip copy
// is sent compressed to a browser that accepts it. Files under "vendor/" carry their version in
// their path and may be kept for good; the others are revalidated by their ETag on every load.

#include "http/embedded_fs.hpp"
#include "http/request.hpp"

namespace morvane::http {

Handler staticFiles(EmbeddedDir dir);

// Whether an Accept-Encoding header value admits gzip (a q of 0 refuses it).
bool acceptsGzip(std::string_view acceptEncoding);

}  // namespace morvane::http
