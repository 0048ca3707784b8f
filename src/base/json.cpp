#include "base/json.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/number.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace morvane {

void appendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  forEachRune(s, [&](char32_t r, bool valid) {
    if (!valid) {
      out += "\\ufffd";
      return;
    }
    if (appendShortEscape(out, r)) return;
    if (r < 0x20 || r == '<' || r == '>' || r == '&' || r == 0x2028 || r == 0x2029) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
      return;
    }
    appendRune(out, r);
  });
  out += '"';
}

void JsonWriter::separate() {
  if (needComma_) out_ += ',';
  needComma_ = true;
}

JsonWriter& JsonWriter::beginObject() {
  separate();
  out_ += '{';
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  out_ += '}';
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  separate();
  out_ += '[';
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  out_ += ']';
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view k) {
  separate();
  appendJSONString(out_, k);
  out_ += ':';
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view v) {
  separate();
  appendJSONString(out_, v);
  return *this;
}

JsonWriter& JsonWriter::number(double v) {
  separate();
  if (!std::isfinite(v)) {
    if (!failed_) failure_ = fmt::format("json: unsupported value: {}", formatLogNumber(v));
    failed_ = true;
    out_ += '0';
    return *this;
  }
  out_ += formatJSONNumber(v);
  return *this;
}

JsonWriter& JsonWriter::integer(int64_t v) {
  separate();
  out_ += std::to_string(v);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool v) {
  separate();
  out_ += v ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  out_ += "null";
  return *this;
}

Result<std::string> JsonWriter::finish() && {
  if (failed_) return fail(failure_);
  return std::move(out_);
}

}  // namespace morvane
