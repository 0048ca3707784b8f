/*
 * Converts between XPC Value trees and their byte form. Encoding visits the value's variant with
 * Encoder, which calls encode again for each child and fills in container lengths afterwards.
 * Decoding runs a Decoder whose single cursor moves forward through the bytes, with object
 * choosing a reader by type code and container calling object for each element. Every read goes
 * through take, which checks it against the end of the innermost container. The first error stops
 * the decode and no partial value is returned.
 */
#include "device/remote/xpc_codec.hpp"

#include <bit>
#include <cstring>

#include <fmt/format.h>

#include "device/remote/byte_order.hpp"

namespace morvane::xpc {

using remote::getLE;
using remote::putLE;

namespace {

// The number of zero bytes that bring n up to a multiple of 4: 5 gives 3, and the outer remainder
// turns the 4 that n = 8 would give into 0.
size_t paddingFor(size_t n) {
  return (4 - n % 4) % 4;
}

void putPadded(std::string& out, std::string_view bytes) {
  out.append(bytes);
  out.append(paddingFor(bytes.size()), '\0');
}

// Writes a placeholder length, then lets `body` append; the length then counts everything after it.
template <typename Body>
void putSized(std::string& out, Body&& body) {
  // An offset rather than a pointer, because body appends to out and may reallocate it.
  const size_t at = out.size();
  putLE<uint32_t>(out, 0);
  body();
  // Leaves out the length field itself but includes the element count, so an empty container has
  // length 4.
  const auto length = static_cast<uint32_t>(out.size() - at - 4);
  for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<char>((length >> (8 * i)) & 0xff);
}

struct Encoder {
  std::string& out;

  void operator()(const Null&) { putLE<uint32_t>(out, kTypeNull); }
  void operator()(bool b) {
    putLE<uint32_t>(out, kTypeBool);
    // A bool takes four bytes, which keeps the next object aligned without padding.
    putLE<uint32_t>(out, b ? 1 : 0);
  }
  void operator()(int64_t i) {
    putLE<uint32_t>(out, kTypeInt64);
    putLE<int64_t>(out, i);
  }
  void operator()(uint64_t u) {
    putLE<uint32_t>(out, kTypeUint64);
    putLE<uint64_t>(out, u);
  }
  void operator()(double d) {
    putLE<uint32_t>(out, kTypeDouble);
    putLE<uint64_t>(out, std::bit_cast<uint64_t>(d));
  }
  void operator()(const Date& d) {
    putLE<uint32_t>(out, kTypeDate);
    putLE<int64_t>(out, d.nanos);
  }
  void operator()(const Data& d) {
    putLE<uint32_t>(out, kTypeData);
    putLE<uint32_t>(out, static_cast<uint32_t>(d.bytes.size()));
    putPadded(out, d.bytes);
  }
  void operator()(const std::string& s) {
    putLE<uint32_t>(out, kTypeString);
    // The stated size includes the NUL but not the padding: "abcd" is written with size 5, five
    // bytes and then three of padding.
    putLE<uint32_t>(out, static_cast<uint32_t>(s.size() + 1));
    putPadded(out, std::string_view(s.c_str(), s.size() + 1));
  }
  void operator()(const Uuid& u) {
    putLE<uint32_t>(out, kTypeUuid);
    // Sixteen raw bytes are already a multiple of 4, so neither a size nor padding is written.
    out.append(reinterpret_cast<const char*>(u.data()), u.size());
  }
  void operator()(const Array& a) {
    putLE<uint32_t>(out, kTypeArray);
    putSized(out, [&] {
      putLE<uint32_t>(out, static_cast<uint32_t>(a.items.size()));
      for (const Value& v : a.items) encode(v, out);
    });
  }
  void operator()(const Dictionary& d) {
    putLE<uint32_t>(out, kTypeDictionary);
    putSized(out, [&] {
      putLE<uint32_t>(out, static_cast<uint32_t>(d.entries.size()));
      for (const Entry& e : d.entries) {
        // Keys have no type code or size; the decoder finds their end by the NUL, which is why it
        // is written too.
        putPadded(out, std::string_view(e.key.c_str(), e.key.size() + 1));
        encode(e.value, out);
      }
    });
  }
};

const Error& kTruncated = Error::lasting("xpc: truncated object");

// A cursor over [pos, end) of the message; containers narrow `end` to their stated length.
class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : bytes_(bytes) {}

  // Reads one object at the cursor and leaves the cursor just after it. end is the limit set by
  // the enclosing container, and depth is the number of containers around this object.
  Result<Value> object(size_t end, int depth) {
    auto code = u32(end);
    if (!code) return fail(code.error());
    switch (*code) {
      case kTypeNull: return Value(Null{});
      case kTypeBool: {
        auto b = u32(end);
        if (!b) return fail(b.error());
        // Only the low byte decides: 0x00000001 is true and 0x00000100 is false.
        return Value((*b & 0xff) != 0);
      }
      case kTypeInt64: return fixed<int64_t>(end);
      case kTypeUint64: return fixed<uint64_t>(end);
      case kTypeDouble: {
        auto bits = fixed<uint64_t>(end);
        if (!bits) return fail(bits.error());
        // fixed has just stored a uint64_t, so this as cannot come back null.
        return Value(std::bit_cast<double>(*bits->as<uint64_t>()));
      }
      case kTypeDate: {
        auto nanos = fixed<int64_t>(end);
        if (!nanos) return fail(nanos.error());
        return Value(Date{*nanos->as<int64_t>()});
      }
      case kTypeData: {
        auto bytes = sized(end);
        if (!bytes) return fail(bytes.error());
        return Value(Data{std::string(*bytes)});
      }
      case kTypeString: return string(end);
      case kTypeUuid: {
        auto raw = take(16, end);
        if (!raw) return fail(raw.error());
        Uuid u{};
        std::memcpy(u.data(), raw->data(), u.size());
        return Value(u);
      }
      case kTypeArray: return container<Array>(end, depth);
      case kTypeDictionary: return container<Dictionary>(end, depth);
      default: return fail(fmt::format("xpc: unknown type {:#x}", *code));
    }
  }

 private:
  Result<std::string_view> take(size_t n, size_t end) {
    // Written as a subtraction so that a huge n cannot overflow pos_ + n. It relies on pos_ never
    // passing end, which holds because the cursor advances only here and each container's bound
    // lies within its parent's.
    if (n > end - pos_) return fail(kTruncated);
    std::string_view v = bytes_.substr(pos_, n);
    pos_ += n;
    return v;
  }

  Result<uint32_t> u32(size_t end) {
    auto raw = take(4, end);
    if (!raw) return fail(raw.error());
    return getLE<uint32_t>(*raw);
  }

  template <typename T>
  Result<Value> fixed(size_t end) {
    auto raw = take(sizeof(T), end);
    if (!raw) return fail(raw.error());
    return Value(getLE<T>(*raw));
  }

  // A u32 byte count, the bytes, then padding.
  Result<std::string_view> sized(size_t end) {
    auto n = u32(end);
    if (!n) return fail(n.error());
    auto bytes = take(*n, end);
    if (!bytes) return fail(bytes.error());
    // The padding has to be present even after the last object, but its content is not checked.
    if (auto pad = take(paddingFor(*n), end); !pad) return fail(pad.error());
    return bytes;
  }

  Result<Value> string(size_t end) {
    auto bytes = sized(end);
    if (!bytes) return fail(bytes.error());
    // An empty string still holds its NUL, so a size of 0 is an error. Just the last byte is
    // removed, and earlier NULs stay in the text.
    if (bytes->empty() || bytes->back() != '\0') return fail("xpc: string without its terminating NUL");
    return Value(std::string(bytes->substr(0, bytes->size() - 1)));
  }

  // A NUL-terminated key padded to 4 bytes.
  Result<std::string> key(size_t end) {
    // The search stops at end, so a NUL beyond the container does not count and the key is
    // reported as truncated.
    const size_t nul = bytes_.substr(0, end).find('\0', pos_);
    if (nul == std::string_view::npos) return fail(kTruncated);
    std::string k(bytes_.substr(pos_, nul - pos_));
    // Steps over the key, its NUL and the padding together: "ab" takes 2 + 1 + 1 = 4 bytes.
    if (auto raw = take(k.size() + 1 + paddingFor(k.size() + 1), end); !raw) return fail(raw.error());
    return k;
  }

  template <typename C>
  Result<Value> container(size_t end, int depth) {
    // The outermost object has depth 0, so 64 nested containers decode and the 65th is refused
    // before its length is read.
    if (depth >= kMaxDepth) return fail(fmt::format("xpc: nesting deeper than {}", kMaxDepth));
    auto length = u32(end);
    if (!length) return fail(length.error());
    if (*length > end - pos_) return fail(kTruncated);
    // The count field and all elements must fit below this bound, even if the parent has more
    // bytes.
    const size_t bound = pos_ + *length;
    auto count = u32(bound);
    if (!count) return fail(count.error());
    // Nothing is reserved from the count, which comes from the peer. Each element uses at least 4
    // bytes, so an inflated count soon hits the bound and fails as truncated.
    C c;
    for (uint32_t i = 0; i < *count; ++i) {
      if constexpr (std::is_same_v<C, Array>) {
        auto v = object(bound, depth + 1);
        if (!v) return fail(v.error());
        c.items.push_back(std::move(*v));
      } else {
        auto k = key(bound);
        if (!k) return fail(k.error());
        auto v = object(bound, depth + 1);
        if (!v) return fail(v.error());
        // Entries keep their arrival order, and a repeated key is stored again rather than
        // replaced.
        c.entries.push_back(Entry{std::move(*k), std::move(*v)});
      }
    }
    // The count alone ends the walk: the cursor stays after the last element and does not jump to
    // bound.
    return Value(std::move(c));
  }

  std::string_view bytes_;
  size_t pos_ = 0;
};

}  // namespace

void encode(const Value& value, std::string& out) {
  std::visit(Encoder{out}, value.kind);
}

std::string encode(const Value& value) {
  std::string out;
  encode(value, out);
  return out;
}

// The starting limit is the whole input, and containers can only narrow it from there.
Result<Value> decode(std::string_view bytes) {
  return Decoder(bytes).object(bytes.size(), 0);
}

}  // namespace morvane::xpc
