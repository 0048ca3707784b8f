#include "device/dtx/frame_reader.hpp"

#include <fmt/format.h>

#include "device/archive/keyed_unarchiver.hpp"

namespace morvane::dtx {
namespace {

Status checkSize(std::string_view what, uint64_t size) {
  if (size > kMaxSectionSize) return fail(fmt::format("dtx {} {} out of range (max {})", what, size, kMaxSectionSize));
  return {};
}

}  // namespace

Result<Message> readBody(net::ByteStream& stream, const Header& header) {
  std::string payloadHeader;
  if (auto s = net::readExact(stream, kPayloadHeaderSize, payloadHeader); !s) return std::unexpected(s.error());
  Message m;
  m.header = header;
  const uint32_t typeWord = loadLE32(payloadHeader, 0);
  m.type = typeWord & kTypeMask;
  m.typeFlags = typeWord & ~kTypeMask;
  const uint32_t auxLength = loadLE32(payloadHeader, 4);
  const uint32_t totalLength = loadLE32(payloadHeader, 8);

  if (auxLength != 0) {
    std::string auxHeader;
    if (auto s = net::readExact(stream, kAuxHeaderSize, auxHeader); !s) return std::unexpected(s.error());
    const uint32_t auxSize = loadLE32(auxHeader, 8);
    if (auto s = checkSize("auxiliary size", auxSize); !s) return std::unexpected(s.error());
    std::string entries;
    if (auto s = net::readExact(stream, auxSize, entries); !s) return std::unexpected(s.error());
    m.arguments = decodeAuxEntries(entries);
  }

  const uint32_t payloadLength = totalLength > auxLength ? totalLength - auxLength : 0;
  if (auto s = checkSize("payload length", payloadLength); !s) return std::unexpected(s.error());
  if (payloadLength > 0) {
    std::string payload;
    if (auto s = net::readExact(stream, payloadLength, payload); !s) return std::unexpected(s.error());
    auto objects = archive::decodeArchive(payload);
    if (!objects) return fail(Error::wrapping(objects.error(), "dtx payload: " + objects.error().text()));
    m.payload = std::move(*objects);
  }
  return m;
}

Result<Frame> readFrame(net::ByteStream& stream) {
  std::string raw;
  if (auto s = net::readExact(stream, kHeaderSize, raw); !s) return std::unexpected(s.error());
  if (loadLE32(raw, 0) != kMagic) {
    return fail(fmt::format("Wrong Magic: {:02x}{:02x}{:02x}{:02x}", static_cast<unsigned char>(raw[0]),
                            static_cast<unsigned char>(raw[1]), static_cast<unsigned char>(raw[2]),
                            static_cast<unsigned char>(raw[3])));
  }
  const Header header = decodeHeader(raw);
  if (!header.fragmented()) {
    auto m = readBody(stream, header);
    if (!m) return std::unexpected(m.error());
    return Frame{std::move(*m)};
  }
  Fragment f{header, {}};
  if (header.fragmentIndex > 0) {
    if (auto s = checkSize("fragment message length", header.messageLength); !s) return std::unexpected(s.error());
    if (auto s = net::readExact(stream, header.messageLength, f.body); !s) return std::unexpected(s.error());
  }
  return Frame{std::move(f)};
}

}  // namespace morvane::dtx
