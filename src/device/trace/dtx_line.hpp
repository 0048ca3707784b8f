#pragma once
// One line of the DTX log per message: the time (UTC, microseconds), the direction ("->" to the
// device, "<-" from it), the header's fields, then for a whole message its type, the selector
// of a method invocation (or the first payload object of anything else) and the auxiliary
// arguments decoded. Archived reals are the only coordinates DTX carries; they are rounded to
// 3 decimals unless the trace is kept in full.

#include <string>

#include "device/dtx/wire.hpp"
#include "device/trace/tap.hpp"

namespace morvane::trace {

enum class Precision { rounded, full };

std::string dtxLine(Clock::time_point at, Direction dir, const dtx::Header& header, const dtx::Message* whole,
                    Precision precision);

}  // namespace morvane::trace
