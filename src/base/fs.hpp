#pragma once
// Files and directories as this program stores them: files 0644, directories 0755 with their
// parents, paths joined with "/" and cleaned.

#include <sys/types.h>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane {

// Joins with "/" and cleans the result: no doubled separators, no "." parts, ".." folded.
std::string joinPath(std::string_view a, std::string_view b);
std::string cleanPath(std::string_view p);

bool dirExists(const std::string& path);
// The path without its last element ("." when there is no "/").
std::string parentDir(std::string_view path);

// Deletes the file; one that is not there is no error.
Status removeFile(const std::string& path);

// Creates the directory and its missing parents; an existing directory is fine.
Status makeDirs(const std::string& path, mode_t mode = 0755);

Result<std::string> readFile(const std::string& path);

// Replaces the file whole or not at all: the bytes go to a temporary file beside it, are flushed
// to disk, and the temporary file is renamed over the old one.
Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode = 0644);
// Removes the temporary files that writes of `path` interrupted by a crash left beside it.
void removeAtomicWriteLeftovers(const std::string& path);

}  // namespace morvane
