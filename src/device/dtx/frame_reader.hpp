#pragma once
// Reading DTX frames from a byte stream: a whole message, decoded, or one fragment of a larger
// message, kept as bytes until the Reassembler has all of them.
//
// Failures (each ends the connection that reads): "Wrong Magic: <4 bytes in hex>", an auxiliary
// section, payload or fragment over kMaxSectionSize, a payload that is not a keyed archive, and
// the end of the stream.

#include <string>
#include <variant>

#include "base/error.hpp"
#include "device/dtx/wire.hpp"
#include "device/net/byte_stream.hpp"

namespace morvane::dtx {

struct Fragment {
  Header header;
  std::string body;  // empty for the first fragment, which is the header alone
};

using Frame = std::variant<Message, Fragment>;

Result<Frame> readFrame(net::ByteStream& stream);

// The sections that follow the header of a whole message, read from `stream`.
Result<Message> readBody(net::ByteStream& stream, const Header& header);

}  // namespace morvane::dtx
