#include "device/archive/keyed_archiver.hpp"

#include <optional>
#include <type_traits>

#include "device/archive/bplist_writer.hpp"

namespace morvane::archive {
namespace {


std::string archivePlain(PlistNode value) {
  KeyedArchiver a;
  return a.finish(a.addPlain(std::move(value)));
}

PlistArray uidList(const std::vector<PlistUid>& uids) {
  PlistArray out;
  for (auto u : uids) out.push_back({u});
  return out;
}

// Apple's archiver numbers objects as it first meets them walking from the root: "$null" is 0,
// the root 1, then each object's members in the order they are coded, its class after them.
// Peers that read capabilities assume that order, so finish() lays the table out this way
// whatever order the objects were added in. Objects the root does not reach are left out; a
// reference past the end of the table stays past the end (decoder tests build such archives).
class PreOrderLayout {
 public:
  explicit PreOrderLayout(const PlistArray& added) : added_(added), placed_(added.size()) {
    out_.push_back(added.front());
    placed_[0] = 0;
  }

  uint64_t place(uint64_t index) {
    if (index >= added_.size()) return index;
    if (placed_[index]) return *placed_[index];
    const uint64_t at = out_.size();
    placed_[index] = at;
    out_.emplace_back();
    PlistNode copy = renumbered(added_[index]);
    out_[at] = std::move(copy);
    return at;
  }

  PlistArray take() { return std::move(out_); }

 private:
  PlistNode renumbered(const PlistNode& node) {
    return std::visit(
        [&](const auto& v) -> PlistNode {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, PlistUid>) {
            return {PlistUid{place(v.index)}};
          } else if constexpr (std::is_same_v<T, PlistArray>) {
            PlistArray items;
            for (const auto& item : v) items.push_back(renumbered(item));
            return {std::move(items)};
          } else if constexpr (std::is_same_v<T, PlistDict>) {
            PlistDict entries;
            for (const auto& e : v) entries.push_back({e.key, renumbered(e.value)});
            return {std::move(entries)};
          } else {
            return {v};
          }
        },
        node.value);
  }

  const PlistArray& added_;
  std::vector<std::optional<uint64_t>> placed_;
  PlistArray out_;
};

}  // namespace

std::string archiveString(std::string_view text) {
  return archivePlain({std::string(text)});
}
std::string archiveReal(double value) {
  return archivePlain({value});
}

KeyedArchiver::KeyedArchiver() {
  objects_.push_back({std::string("$null")});
}

PlistUid KeyedArchiver::addPlain(PlistNode value) {
  objects_.push_back(std::move(value));
  return {objects_.size() - 1};
}

PlistUid KeyedArchiver::addObject(const std::vector<std::string>& classes, PlistDict members) {
  auto [it, fresh] = classes_.try_emplace(classes.front(), PlistUid{0});
  if (fresh) {
    PlistArray names;
    for (const auto& c : classes) names.push_back({c});
    it->second = addPlain({PlistDict{{"$classname", {classes.front()}}, {"$classes", {std::move(names)}}}});
  }
  members.push_back({"$class", PlistNode{it->second}});
  return addPlain({std::move(members)});
}

PlistUid KeyedArchiver::addDictionary(const std::vector<std::pair<PlistUid, PlistUid>>& entries) {
  std::vector<PlistUid> keys, values;
  for (auto [k, v] : entries) {
    keys.push_back(k);
    values.push_back(v);
  }
  return addObject({"NSDictionary", "NSObject"}, {{"NS.keys", {uidList(keys)}}, {"NS.objects", {uidList(values)}}});
}

PlistUid KeyedArchiver::addError(int64_t code, const std::string& domain,
                                 const std::optional<std::string>& description) {
  PlistDict members{{"NSCode", {code}}, {"NSDomain", {addPlain({domain})}}};
  if (description) {
    const PlistUid key = addPlain({std::string("NSLocalizedDescription")});
    members.push_back({"NSUserInfo", PlistNode{addDictionary({{key, addPlain({*description})}})}});
  }
  return addObject({"NSError", "NSObject"}, std::move(members));
}

std::string KeyedArchiver::finish(PlistUid root) const {
  PreOrderLayout layout(objects_);
  const PlistUid placedRoot{layout.place(root.index)};
  return writeBinaryPlist({PlistDict{
      {"$version", {kKeyedArchiveVersion}},
      {"$archiver", {std::string("NSKeyedArchiver")}},
      {"$top", {PlistDict{{"root", {placedRoot}}}}},
      {"$objects", {layout.take()}},
  }});
}

std::string archiveError(int64_t code, const std::string& domain, const std::optional<std::string>& description) {
  KeyedArchiver a;
  return a.finish(a.addError(code, domain, description));
}

}  // namespace morvane::archive
