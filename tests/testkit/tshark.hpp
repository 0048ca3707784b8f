#pragma once
// Debian's tshark, which reads back the packet traces the program writes. Its absence is a
// failure, not a reason to skip: scripts/setup installs it.

#include <optional>
#include <string>
#include <vector>

namespace morvane {

// Where tshark is on PATH, or "".
std::string tsharkPath();

// The lines `tshark -r <file> <args>` prints on standard output; none when tshark is missing,
// fails or does not end within the exit limit. Standard output passes through `scratch`.
std::optional<std::vector<std::string>> tsharkLines(const std::string& file, const std::vector<std::string>& args,
                                                    const std::string& scratch);

}  // namespace morvane
