#include "device/archive/keyed_unarchiver.hpp"

#include <fmt/format.h>

#include <optional>

#include "device/archive/bplist_reader.hpp"
#include "device/archive/keyed_archiver.hpp"

namespace morvane::archive {
namespace {

std::unexpected<Error> archiveError(std::string what) {
  return fail("keyed archive: " + what);
}

// A dictionary of the plist with string keys, its values still as object references.
using Members = std::vector<std::pair<std::string, uint64_t>>;

std::optional<uint64_t> member(const Members& m, std::string_view key) {
  for (const auto& [k, v] : m) {
    if (k == key) return v;
  }
  return std::nullopt;
}

class Unarchiver {
 public:
  Unarchiver(const BinaryPlist& plist, const DecodeLimits& limits) : plist_(plist), limits_(limits) {}

  Result<std::vector<Value>> run() {
    auto root = members(plist_.topObject());
    if (!root) return std::unexpected(root.error());
    auto archiver = stringAt(*root, "$archiver");
    if (!archiver || *archiver != "NSKeyedArchiver") return archiveError("$archiver is not NSKeyedArchiver");
    auto version = intAt(*root, "$version");
    if (!version || *version != kKeyedArchiveVersion) return archiveError("$version is not 100000");
    auto objects = member(*root, "$objects");
    if (!objects) return archiveError("no $objects");
    auto list = plist_.object(*objects);
    if (!list) return std::unexpected(list.error());
    auto* refs = std::get_if<PlistRefs>(&*list);
    if (!refs) return archiveError("$objects is not an array");
    objects_ = std::move(refs->items);

    auto topRef = member(*root, "$top");
    if (!topRef) return archiveError("no $top");
    auto top = members(*topRef);
    if (!top) return std::unexpected(top.error());
    std::vector<uint64_t> roots;
    if (auto r = member(*top, "root")) {
      roots.push_back(*r);
    } else {
      for (size_t i = 0;; ++i) {
        auto r = member(*top, fmt::format("${}", i));
        if (!r) break;
        roots.push_back(*r);
      }
    }
    std::vector<Value> out;
    for (uint64_t r : roots) {
      auto v = decodeRef(r, 0);
      if (!v) return std::unexpected(v.error());
      out.push_back(std::move(*v));
    }
    return out;
  }

 private:
  Result<Members> members(uint64_t ref) {
    auto obj = plist_.object(ref);
    if (!obj) return std::unexpected(obj.error());
    auto* dict = std::get_if<PlistDictRefs>(&*obj);
    if (!dict) return archiveError("expected a dictionary");
    if (auto s = charge(dict->keys.size()); !s) return std::unexpected(s.error());
    Members out;
    for (size_t i = 0; i < dict->keys.size(); ++i) {
      auto key = plist_.object(dict->keys[i]);
      if (!key) return std::unexpected(key.error());
      auto* text = std::get_if<std::string>(&*key);
      if (!text) return archiveError("dictionary key is not a string");
      out.emplace_back(std::move(*text), dict->values[i]);
    }
    return out;
  }

  std::optional<std::string> stringAt(const Members& m, std::string_view key) {
    auto ref = member(m, key);
    if (!ref) return std::nullopt;
    auto obj = plist_.object(*ref);
    if (!obj || !std::holds_alternative<std::string>(*obj)) return std::nullopt;
    return std::get<std::string>(*obj);
  }

  std::optional<int64_t> intAt(const Members& m, std::string_view key) {
    auto ref = member(m, key);
    if (!ref) return std::nullopt;
    auto obj = plist_.object(*ref);
    if (!obj || !std::holds_alternative<int64_t>(*obj)) return std::nullopt;
    return std::get<int64_t>(*obj);
  }

  // Shared objects can be reached many times over, so every value produced and every member
  // looked through counts against the object limit.
  Status charge(uint64_t work) {
    work_ += work;
    if (work_ > limits_.maxObjects) return archiveError("too many values");
    return {};
  }

  Status spend(uint64_t bytes) {
    if (auto s = charge(1); !s) return s;
    bytesOut_ += bytes;
    if (bytesOut_ > limits_.maxBytes) return archiveError("decoded text and data too large");
    return {};
  }

  // A member value in an object: a UID to follow, or a plain value stored inline.
  Result<Value> decodeRef(uint64_t ref, int depth) {
    if (depth > limits_.maxDepth) return archiveError("nested too deeply");
    auto obj = plist_.object(ref);
    if (!obj) return std::unexpected(obj.error());
    if (auto* uid = std::get_if<PlistUidRef>(&*obj)) return decodeUid(uid->index, depth + 1);
    return plain(std::move(*obj));
  }

  Result<Value> decodeUid(uint64_t uid, int depth) {
    if (uid >= objects_.size()) return archiveError(fmt::format("uid {} out of range", uid));
    if (uid == 0) {
      if (auto s = spend(0); !s) return std::unexpected(s.error());
      return Value{Null{}};
    }
    auto obj = plist_.object(objects_[uid]);
    if (!obj) return std::unexpected(obj.error());
    if (std::holds_alternative<PlistDictRefs>(*obj)) return decodeObject(objects_[uid], depth);
    return plain(std::move(*obj));
  }

  Result<Value> plain(PlistObject obj) {
    std::optional<Value> v;
    uint64_t bytes = 0;
    std::visit(
        [&](auto& o) {
          using T = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
            v = Value{o};
          } else if constexpr (std::is_same_v<T, PlistNull>) {
            v = Value{Null{}};
          } else if constexpr (std::is_same_v<T, PlistDate>) {
            v = Value{o.secondsSince2001};
          } else if constexpr (std::is_same_v<T, std::string>) {
            bytes = o.size();
            v = Value{std::move(o)};
          } else if constexpr (std::is_same_v<T, PlistBytes>) {
            bytes = o.bytes.size();
            v = Value{Data{std::move(o.bytes)}};
          }
        },
        obj);
    if (!v) return archiveError("expected a plain value or a uid");
    if (auto s = spend(bytes); !s) return std::unexpected(s.error());
    return std::move(*v);
  }

  Result<std::vector<std::string>> classNames(const Members& m) {
    auto ref = member(m, "$class");
    if (!ref) return archiveError("object without $class");
    auto uid = plist_.object(*ref);
    if (!uid) return std::unexpected(uid.error());
    auto* u = std::get_if<PlistUidRef>(&*uid);
    if (!u || u->index >= objects_.size()) return archiveError("bad $class");
    auto cls = members(objects_[u->index]);
    if (!cls) return std::unexpected(cls.error());
    std::vector<std::string> names;
    if (auto name = stringAt(*cls, "$classname")) names.push_back(*name);
    if (auto list = member(*cls, "$classes")) {
      auto arr = plist_.object(*list);
      if (!arr) return std::unexpected(arr.error());
      if (auto* refs = std::get_if<PlistRefs>(&*arr)) {
        if (auto s = charge(refs->items.size()); !s) return std::unexpected(s.error());
        for (uint64_t r : refs->items) {
          auto name = plist_.object(r);
          if (name && std::holds_alternative<std::string>(*name)) names.push_back(std::get<std::string>(*name));
        }
      }
    }
    return names;
  }

  // The elements of a member that holds an array of UIDs (NS.objects, NS.keys).
  Result<Array> list(const Members& m, std::string_view key, int depth) {
    auto ref = member(m, key);
    if (!ref) return Array{};
    auto obj = plist_.object(*ref);
    if (!obj) return std::unexpected(obj.error());
    auto* refs = std::get_if<PlistRefs>(&*obj);
    if (!refs) return archiveError(fmt::format("{} is not an array", key));
    Array out;
    for (uint64_t r : refs->items) {
      auto v = decodeRef(r, depth);
      if (!v) return std::unexpected(v.error());
      out.push_back(std::move(*v));
    }
    return out;
  }

  Result<Value> field(const Members& m, std::string_view key, int depth) {
    auto ref = member(m, key);
    if (!ref) return Value{Null{}};
    return decodeRef(*ref, depth);
  }

  Result<Value> decodeObject(uint64_t ref, int depth) {
    auto m = members(ref);
    if (!m) return std::unexpected(m.error());
    auto names = classNames(*m);
    if (!names) return std::unexpected(names.error());
    if (auto s = spend(0); !s) return std::unexpected(s.error());
    for (const auto& name : *names) {
      if (name == "NSString" || name == "NSMutableString") return field(*m, "NS.string", depth);
      if (name == "NSData" || name == "NSMutableData") return field(*m, "NS.data", depth);
      if (name == "NSDate") return field(*m, "NS.time", depth);
      if (name == "NSNull") return Value{Null{}};
      if (name == "NSNumber") return number(*m, depth);
      if (name == "NSArray" || name == "NSMutableArray" || name == "NSSet" || name == "NSMutableSet") {
        auto items = list(*m, "NS.objects", depth);
        if (!items) return std::unexpected(items.error());
        return Value{std::move(*items)};
      }
      if (name == "NSDictionary" || name == "NSMutableDictionary") return dictionary(*m, depth);
      if (name == "NSError") return error(*m, depth);
    }
    return archiveError(fmt::format("unsupported class {}", names->empty() ? "(unnamed)" : names->front()));
  }

  // Archivers store a number inline; one archived as an object keeps it in one of these members.
  Result<Value> number(const Members& m, int depth) {
    for (const char* key : {"NS.intval", "NS.dblval", "NS.BOOLval"}) {
      if (!member(m, key)) continue;
      auto v = field(m, key, depth);
      if (!v) return std::unexpected(v.error());
      if (numberOf(*v) || std::holds_alternative<bool>(v->v)) return v;
      return archiveError(fmt::format("{} is not a number", key));
    }
    return archiveError("NSNumber without a value");
  }

  Result<Value> dictionary(const Members& m, int depth) {
    auto keys = list(m, "NS.keys", depth);
    if (!keys) return std::unexpected(keys.error());
    auto values = list(m, "NS.objects", depth);
    if (!values) return std::unexpected(values.error());
    if (keys->size() != values->size()) return archiveError("dictionary keys and objects differ in number");
    Dict out;
    for (size_t i = 0; i < keys->size(); ++i) {
      auto* k = std::get_if<std::string>(&(*keys)[i].v);
      if (!k) return archiveError("dictionary key is not a string");
      out.push_back({std::move(*k), std::move((*values)[i])});
    }
    return Value{std::move(out)};
  }

  Result<Value> error(const Members& m, int depth) {
    ErrorObject e;
    auto code = field(m, "NSCode", depth);
    if (!code) return std::unexpected(code.error());
    if (auto* c = std::get_if<int64_t>(&code->v)) e.code = *c;
    auto domain = field(m, "NSDomain", depth);
    if (!domain) return std::unexpected(domain.error());
    if (auto* d = std::get_if<std::string>(&domain->v)) e.domain = std::move(*d);
    // The user info may be missing or nil; then the error has no description.
    auto info = field(m, "NSUserInfo", depth);
    if (!info) return std::unexpected(info.error());
    if (auto* dict = std::get_if<Dict>(&info->v)) {
      for (auto& [k, v] : *dict) {
        auto* text = std::get_if<std::string>(&v.v);
        if (k == "NSLocalizedDescription" && text) e.description = std::move(*text);
      }
    }
    return Value{std::move(e)};
  }

  const BinaryPlist& plist_;
  const DecodeLimits& limits_;
  std::vector<uint64_t> objects_;
  uint64_t work_ = 0;
  uint64_t bytesOut_ = 0;
};

}  // namespace

Result<std::vector<Value>> decodeArchive(std::string_view bytes, const DecodeLimits& limits) {
  auto plist = BinaryPlist::parse(bytes, limits.maxBytes, limits.maxObjects);
  if (!plist) return std::unexpected(plist.error());
  return Unarchiver(*plist, limits).run();
}

}  // namespace morvane::archive
