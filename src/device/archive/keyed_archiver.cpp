#include "device/archive/keyed_archiver.hpp"

#include "device/archive/bplist_writer.hpp"

namespace morvane::archive {
namespace {

constexpr int64_t kArchiveVersion = 100000;

std::string archivePlain(PlistNode value) {
  KeyedArchiver a;
  return a.finish(a.addPlain(std::move(value)));
}

PlistArray uidList(const std::vector<PlistUid>& uids) {
  PlistArray out;
  for (auto u : uids) out.push_back({u});
  return out;
}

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
  return writeBinaryPlist({PlistDict{
      {"$version", {kArchiveVersion}},
      {"$archiver", {std::string("NSKeyedArchiver")}},
      {"$top", {PlistDict{{"root", {root}}}}},
      {"$objects", {objects_}},
  }});
}

std::string archiveError(int64_t code, const std::string& domain, const std::optional<std::string>& description) {
  KeyedArchiver a;
  return a.finish(a.addError(code, domain, description));
}

}  // namespace morvane::archive
