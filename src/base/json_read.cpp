#include "base/json_read.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"

namespace morvane {
namespace {

// The parser quotes the whole offending token, which may be most of the text.
constexpr size_t kMaxLoggedDetail = 200;

const Error& depthError() {
  static const Error& e = Error::lasting(fmt::format(
      "el JSON anida más de {} niveles de corchetes o llaves; envía un objeto JSON más sencillo", kMaxJsonDepth));
  return e;
}

// The events of one occurrence of a streamed pair list, from just inside its "[" to its "]".
class PairListReader {
 public:
  explicit PairListReader(JsonPairList& out) : out_(out) {
    out_.pairs.clear();
    out_.badElement.reset();
  }

  // Containers open inside the list.
  size_t depth() const { return depth_; }
  bool ended() const { return ended_; }

  void scalar(std::optional<double> number, bool isNull) {
    if (depth_ == 0) {
      // An element that is not a list: null counts as [0, 0], anything else is refused.
      if (isNull) {
        append({0, 0});
      } else {
        refuse();
      }
      ++element_;
    } else if (depth_ == 1 && elementIsList_) {
      if (item_ < 2) {
        if (number) {
          pair_[item_] = *number;
        } else if (!isNull) {
          refuse();
        }
      }
      ++item_;
    }
  }
  void open(bool isList) {
    if (depth_ == 0) {
      elementIsList_ = isList;
      if (!isList) refuse();
      pair_ = {0, 0};
      item_ = 0;
    } else if (depth_ == 1 && elementIsList_) {
      if (item_ < 2) refuse();
      ++item_;
    }
    ++depth_;
  }
  void close() {
    if (depth_ == 0) {
      ended_ = true;
      return;
    }
    if (--depth_ == 0) {
      if (elementIsList_) append(pair_);
      ++element_;
    }
  }

 private:
  void refuse() {
    if (!out_.badElement) out_.badElement = element_;
  }
  void append(std::array<double, 2> p) {
    if (!out_.badElement) out_.pairs.push_back(p);
  }

  JsonPairList& out_;
  size_t depth_ = 0;
  size_t element_ = 0;  // index of the element being read
  bool elementIsList_ = false;
  size_t item_ = 0;  // index within the element
  std::array<double, 2> pair_{0, 0};
  bool ended_ = false;
};

// Builds the value from the parser's events, refusing the level past kMaxJsonDepth before it is
// created; a streamed pair list goes to its reader instead. What went wrong, and where, is kept
// for the error text.
class DepthLimitedBuilder {
 public:
  DepthLimitedBuilder(JsonValue& root, std::string_view text, JsonPairList* streamed)
      : root_(root), text_(text), streamed_(streamed) {}

  bool null() { return scalar(std::nullopt, true) || put(nullptr); }
  bool boolean(bool v) { return scalar(std::nullopt, false) || put(v); }
  bool number_integer(JsonValue::number_integer_t v) { return scalar(static_cast<double>(v), false) || put(v); }
  bool number_unsigned(JsonValue::number_unsigned_t v) { return scalar(static_cast<double>(v), false) || put(v); }
  bool number_float(JsonValue::number_float_t v, const JsonValue::string_t&) { return scalar(v, false) || put(v); }
  bool string(JsonValue::string_t& v) { return scalar(std::nullopt, false) || put(std::move(v)); }
  bool binary(JsonValue::binary_t& v) { return put(JsonValue::binary(std::move(v))); }  // never in JSON text
  bool start_object(size_t) { return open(JsonValue::object()); }
  bool start_array(size_t) { return open(JsonValue::array()); }
  bool key(JsonValue::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(size_t position, const std::string&, const JsonValue::exception& e) {
    // The parser reports a number it cannot hold (1e400) through here too, by its own id.
    error_ = Error(e.id == 406
                       ? fmt::format("el número de la posición {} es demasiado grande; envía uno más pequeño", position)
                       : syntaxError(position));
    detail_ = e.what();
    return false;
  }

  const std::optional<Error>& error() const { return error_; }
  const std::string& detail() const { return detail_; }

 private:
  // Containers open, the streamed list and those inside it included.
  size_t depth() const { return open_.size() + (list_ ? 1 + list_->depth() : 0); }

  // A value inside a streamed list goes to its reader: true then.
  bool scalar(std::optional<double> number, bool isNull) {
    if (!list_) return false;
    list_->scalar(number, isNull);
    return true;
  }
  bool put(JsonValue v) {
    place(std::move(v));
    return true;
  }
  bool open(JsonValue container) {
    if (depth() == kMaxJsonDepth) {
      error_ = depthError();
      detail_ = fmt::format("nivel {} abierto", kMaxJsonDepth + 1);
      return false;
    }
    if (list_) {
      list_->open(container.is_array());
    } else if (startsStreamedList(container)) {
      place(std::move(container));  // stays empty: the pairs are read aside
      list_.emplace(*streamed_);
    } else {
      open_.push_back(place(std::move(container)));
    }
    return true;
  }
  bool close() {
    if (list_) {
      list_->close();
      if (list_->ended()) list_.reset();
    } else {
      open_.pop_back();
    }
    return true;
  }
  bool startsStreamedList(const JsonValue& container) const {
    return streamed_ && container.is_array() && open_.size() == 1 && open_.front() == &root_ && root_.is_object() &&
           equalFold(key_, streamed_->member);
  }
  // Where a value goes: the root, or the end of the open array or object. Members are appended
  // as written, repeated names too, without a search per member (quadratic in the member count):
  // jsonMember takes the last of a name.
  JsonValue* place(JsonValue v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    JsonValue& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    auto& members = parent.get_ref<JsonValue::object_t&>();
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }
  std::string syntaxError(size_t position) const {
    if (position > text_.size()) {
      return "el JSON termina antes de tiempo; ciérralo con las comillas, corchetes o llaves que falten";
    }
    return fmt::format("el JSON no es válido en la posición {}; revisa las comillas, comas y llaves de ese punto",
                       position);
  }

  JsonValue& root_;
  const std::string_view text_;
  JsonPairList* const streamed_;
  std::vector<JsonValue*> open_;  // the containers still open, outermost first
  std::optional<PairListReader> list_;  // while inside a streamed list
  JsonValue::string_t key_;
  std::optional<Error> error_;
  std::string detail_;
};

}  // namespace

Result<JsonValue> readFirstJson(std::string_view text, JsonPairList* streamed) {
  if (trimSpace(text).empty()) return fail("el cuerpo está vacío; envía un objeto JSON entre llaves");
  JsonValue v;
  DepthLimitedBuilder builder(v, text, streamed);
  // Not strict: the first value is read and what follows it is left alone.
  if (JsonValue::sax_parse(text, &builder, nlohmann::json::input_format_t::json, false)) return v;
  log::debug("JSON rechazado", {{"err", std::string_view(builder.detail()).substr(0, kMaxLoggedDetail)}});
  return fail(*builder.error());
}

const JsonValue* jsonMember(const JsonValue& obj, std::string_view name) {
  const JsonValue* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (equalFold(it.key(), name)) found = &it.value();
  }
  return found;
}

Error jsonTypeError(std::string_view member, std::string_view expected) {
  return Error(fmt::format("el campo \"{}\" debe ser {}", member, expected));
}

}  // namespace morvane
