#pragma once
// A small JSON writer for answers, events and stored files: members come out in the order they
// are written, compactly, and numbers use formatJSONNumber. Strings are escaped as browsers and
// the stored files expect (<, > and & as \u escapes, invalid UTF-8 replaced by U+FFFD).
// A NaN or infinite number makes the whole document fail, as there is no JSON form for it.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane {

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view k);

  JsonWriter& string(std::string_view v);
  JsonWriter& number(double v);
  JsonWriter& integer(int64_t v);
  JsonWriter& boolean(bool v);
  JsonWriter& null();

  // The document, or the first encoding error.
  Result<std::string> finish() &&;

 private:
  void separate();

  std::string out_;
  bool needComma_ = false;
  bool failed_ = false;
  std::string failure_;
};

void appendJSONString(std::string& out, std::string_view s);

}  // namespace morvane
