#include "device/archive/bplist_reader.hpp"

#include <fmt/format.h>

#include <bit>

#include "base/utf8.hpp"

namespace morvane::archive {
namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kTrailerSize = 32;

uint64_t getBE(std::string_view b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

bool validWidth(int w) {
  return w == 1 || w == 2 || w == 4 || w == 8;
}

std::unexpected<Error> bplistError(std::string what) {
  return fail("bplist: " + what);
}

// Reads objects from [pos, end): the object area before the offset table.
class Cursor {
 public:
  Cursor(std::string_view b, size_t pos, size_t end) : b_(b), pos_(pos), end_(end) {}

  bool has(uint64_t n) const { return n <= end_ - pos_; }
  uint8_t byte() { return static_cast<uint8_t>(b_[pos_++]); }
  uint64_t be(int width) {
    const uint64_t v = getBE(b_, pos_, width);
    pos_ += width;
    return v;
  }
  std::string_view take(size_t n) {
    auto s = b_.substr(pos_, n);
    pos_ += n;
    return s;
  }

  // An integer's body after its marker: 1, 2 and 4 bytes are unsigned, 8 signed, and 16 bytes
  // (written for values past the signed 64-bit range) are read when the value fits in 64 signed bits.
  Result<int64_t> intBody(uint8_t low) {
    if (low > 4) return bplistError("integer wider than 16 bytes");
    const int width = 1 << low;
    if (!has(width)) return bplistError("truncated integer");
    if (width < 16) return static_cast<int64_t>(be(width));
    const uint64_t high = be(8);
    const auto value = static_cast<int64_t>(be(8));
    if (high != (value < 0 ? ~uint64_t{0} : 0)) return bplistError("integer out of range");
    return value;
  }

  // The count of a marker: its low nibble, or the integer object that follows for 0xF.
  Result<uint64_t> count(uint8_t low) {
    if (low != 0x0F) return low;
    if (!has(1)) return bplistError("truncated count");
    const uint8_t m = byte();
    if ((m >> 4) != 0x1) return bplistError("count is not an integer");
    auto n = intBody(m & 0x0F);
    if (!n) return std::unexpected(n.error());
    if (*n < 0) return bplistError("negative count");
    return static_cast<uint64_t>(*n);
  }

  Result<std::vector<uint64_t>> refs(uint64_t n, int refSize) {
    if (n > (end_ - pos_) / refSize) return bplistError("truncated reference list");
    std::vector<uint64_t> out(n);
    for (auto& r : out) r = be(refSize);
    return out;
  }

 private:
  std::string_view b_;
  size_t pos_;
  size_t end_;
};

std::string utf16ToUtf8(std::string_view be) {
  std::string out;
  for (size_t i = 0; i + 1 < be.size(); i += 2) {
    char32_t u = static_cast<char32_t>(getBE(be, i, 2));
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < be.size()) {
      const char32_t lo = static_cast<char32_t>(getBE(be, i + 2, 2));
      if (lo >= 0xDC00 && lo < 0xE000) {
        appendRune(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    appendRune(out, (u >= 0xD800 && u < 0xE000) ? char32_t{0xFFFD} : u);
  }
  return out;
}

}  // namespace

Result<BinaryPlist> BinaryPlist::parse(std::string_view bytes, uint64_t maxBytes, uint64_t maxObjects) {
  if (bytes.size() > maxBytes) return bplistError(fmt::format("{} bytes exceed the limit of {}", bytes.size(), maxBytes));
  if (bytes.size() < kHeaderSize + kTrailerSize) return bplistError("too short");
  if (bytes.substr(0, 7) != "bplist0" || (bytes[7] != '0' && bytes[7] != '1')) return bplistError("bad header");

  BinaryPlist p(bytes);
  const size_t t = bytes.size() - kTrailerSize;
  p.offsetSize_ = static_cast<uint8_t>(bytes[t + 6]);
  p.refSize_ = static_cast<uint8_t>(bytes[t + 7]);
  p.count_ = getBE(bytes, t + 8, 8);
  p.top_ = getBE(bytes, t + 16, 8);
  p.tableOffset_ = getBE(bytes, t + 24, 8);
  if (!validWidth(p.offsetSize_) || !validWidth(p.refSize_)) return bplistError("bad trailer sizes");
  if (p.count_ == 0) return bplistError("no objects");
  if (p.count_ > maxObjects) return bplistError(fmt::format("{} objects exceed the limit of {}", p.count_, maxObjects));
  if (p.top_ >= p.count_) return bplistError("top object out of range");
  // The sizes must add up exactly: header, objects, offset table, trailer.
  if (p.tableOffset_ < kHeaderSize || p.tableOffset_ > t || (t - p.tableOffset_) / p.offsetSize_ != p.count_ ||
      (t - p.tableOffset_) % p.offsetSize_ != 0) {
    return bplistError("offset table does not fit");
  }
  return p;
}

Result<uint64_t> BinaryPlist::offsetOf(uint64_t index) const {
  if (index >= count_) return bplistError(fmt::format("object reference {} out of range", index));
  const uint64_t off = getBE(bytes_, tableOffset_ + index * offsetSize_, offsetSize_);
  if (off < kHeaderSize || off >= tableOffset_) return bplistError(fmt::format("object offset {} out of range", off));
  return off;
}

Result<PlistObject> BinaryPlist::object(uint64_t index) const {
  auto off = offsetOf(index);
  if (!off) return std::unexpected(off.error());
  Cursor c(bytes_, *off, tableOffset_);
  const uint8_t marker = c.byte();
  const uint8_t low = marker & 0x0F;
  switch (marker >> 4) {
    case 0x0:
      if (marker == 0x00) return PlistNull{};
      if (marker == 0x08) return false;
      if (marker == 0x09) return true;
      break;
    case 0x1: {
      auto v = c.intBody(low);
      if (!v) return std::unexpected(v.error());
      return *v;
    }
    case 0x2:
      if (low == 2 && c.has(4)) return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(c.be(4))));
      if (low == 3 && c.has(8)) return std::bit_cast<double>(c.be(8));
      return bplistError("bad real");
    case 0x3:
      if (marker == 0x33 && c.has(8)) return PlistDate{std::bit_cast<double>(c.be(8))};
      return bplistError("bad date");
    case 0x4:
    case 0x5:
    case 0x6: {
      auto n = c.count(low);
      if (!n) return std::unexpected(n.error());
      const bool wide = (marker >> 4) == 0x6;
      if ((wide && *n > UINT64_MAX / 2) || !c.has(wide ? *n * 2 : *n)) return bplistError("truncated string or data");
      const std::string_view body = c.take(wide ? *n * 2 : *n);
      if ((marker >> 4) == 0x4) return PlistBytes{std::string(body)};
      if (wide) return utf16ToUtf8(body);
      return std::string(body);
    }
    case 0x8: {
      if (low > 7) return bplistError("uid wider than 8 bytes");
      if (!c.has(low + 1u)) return bplistError("truncated uid");
      return PlistUidRef{c.be(low + 1)};
    }
    case 0xA:
    case 0xC: {
      auto n = c.count(low);
      if (!n) return std::unexpected(n.error());
      auto items = c.refs(*n, refSize_);
      if (!items) return std::unexpected(items.error());
      return PlistRefs{std::move(*items)};
    }
    case 0xD: {
      auto n = c.count(low);
      if (!n) return std::unexpected(n.error());
      auto keys = c.refs(*n, refSize_);
      if (!keys) return std::unexpected(keys.error());
      auto values = c.refs(*n, refSize_);
      if (!values) return std::unexpected(values.error());
      return PlistDictRefs{std::move(*keys), std::move(*values)};
    }
  }
  return bplistError(fmt::format("unknown marker 0x{:02x}", marker));
}

}  // namespace morvane::archive
