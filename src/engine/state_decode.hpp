#pragma once
// Reading a State back from its JSON form (the single-instance probe and the command-line client
// read it from the API). Members match without regard to case, unknown ones are ignored, null
// leaves a member at its zero value, and a member of the wrong type fails the whole decode.

#include <string_view>

#include "base/error.hpp"
#include "engine/state.hpp"

namespace morvane {

// Reads the first JSON value of `text`; what follows it is not examined.
Result<State> decodeState(std::string_view text);

}  // namespace morvane
