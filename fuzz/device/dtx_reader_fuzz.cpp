// A device's byte stream as the connection's reader sees it: frames read one after another,
// fragments put back together, until the stream ends or a frame fails.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device/dtx/frame_reader.hpp"
#include "device/dtx/reassembler.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  morvane::net::BufferStream stream(std::string_view(reinterpret_cast<const char*>(data), size));
  morvane::dtx::Reassembler reassembler;
  for (;;) {
    auto frame = morvane::dtx::readFrame(stream);
    if (!frame) break;
    if (auto* fragment = std::get_if<morvane::dtx::Fragment>(&*frame)) {
      if (!reassembler.add(std::move(*fragment))) break;
    }
  }
  return 0;
}
