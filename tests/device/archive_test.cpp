#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "device/archive/bplist_reader.hpp"
#include "device/archive/keyed_archiver.hpp"
#include "device/archive/keyed_unarchiver.hpp"
#include "hand_archive.hpp"

namespace morvane::archive {
namespace {

using morvane::testing::asciiObject;
using morvane::testing::handArchive;
using morvane::testing::realObject;

std::string hex(std::string_view b) {
  std::string out;
  for (unsigned char c : b) out += fmt::format("{:02x}", c);
  return out;
}

Value decodeOne(const std::string& archive) {
  auto v = decodeArchive(archive);
  EXPECT_TRUE(v) << (v ? "" : v.error().text());
  if (!v || v->size() != 1) return Value{Null{}};
  return v->front();
}

// The two archives of the format's worked example, byte for byte: the 162-byte selector and the
// 146-byte real.
TEST(KeyedArchive, WorkedExamplesByteForByte) {
  const std::string selector = handArchive(asciiObject("stopLocationSimulation"));
  ASSERT_EQ(selector.size(), 162u);
  EXPECT_EQ(hex(archiveString("stopLocationSimulation")), hex(selector));

  const unsigned char latitude[] = {0x40, 0x48, 0x6d, 0xe0, 0x0d, 0x1b, 0x71, 0x76};
  const std::string real = handArchive(realObject(latitude));
  ASSERT_EQ(real.size(), 146u);
  EXPECT_EQ(hex(archiveReal(48.8584)), hex(real));
}

// Reals are 8 bytes even when a float would hold them exactly.
TEST(KeyedArchive, RealsAlwaysTakeEightBytes) {
  const unsigned char half[] = {0x3f, 0xe0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(hex(archiveReal(0.5)), hex(handArchive(realObject(half))));
}

// What we write, we read back: the size classes where the layout changes.
TEST(KeyedArchive, RoundTripAcrossLayoutBoundaries) {
  const std::string fifteen(15, 'a');
  const std::string long300(300, 'x');  // object offsets beyond 255: 2-byte offset table
  struct Case {
    const char* name;
    PlistNode value;
    Value expected;
  };
  const Case cases[] = {
      {"empty string", {std::string()}, {std::string()}},
      {"14 characters, count in the marker", {std::string(14, 'a')}, {std::string(14, 'a')}},
      {"15 characters, count as an integer object", {fifteen}, {fifteen}},
      {"300 characters", {long300}, {long300}},
      {"non-ASCII goes UTF-16 with surrogates", {std::string("héllo ✓ 🎉")}, {std::string("héllo ✓ 🎉")}},
      {"negative integer", {int64_t{-5}}, {int64_t{-5}}},
      {"integer over 32 bits", {int64_t{1} << 40}, {int64_t{1} << 40}},
      {"boolean", {true}, {true}},
      {"data", {PlistData{std::string("\x00\x01\xff", 3)}}, {Data{std::string("\x00\x01\xff", 3)}}},
      {"negative real", {-122.4194}, {-122.4194}},
  };
  for (const auto& c : cases) {
    KeyedArchiver a;
    EXPECT_EQ(decodeOne(a.finish(a.addPlain(c.value))), c.expected) << c.name;
  }

  // More than 255 objects: 2-byte object references.
  KeyedArchiver a;
  std::vector<PlistUid> items;
  Array expected;
  for (int i = 0; i < 300; ++i) {
    items.push_back(a.addPlain({int64_t{i}}));
    expected.push_back({int64_t{i}});
  }
  PlistArray refs;
  for (auto u : items) refs.push_back({u});
  const auto root = a.addObject({"NSArray", "NSObject"}, {{"NS.objects", {refs}}});
  EXPECT_EQ(decodeOne(a.finish(root)), Value{expected});
}

// Other archivers write a whole number as an integer of the smallest width (1, 2 and 4 bytes
// unsigned, 8 signed, 16 for what 8 cannot hold), a real in 4 or 8 bytes, or an NSNumber object.
TEST(KeyedArchive, NumbersOfEveryArchivedKindReadAsDoubles) {
  auto bytes = [](std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); };
  auto nsNumber = [](const char* member, PlistNode value) {
    KeyedArchiver a;
    const auto v = a.addPlain(std::move(value));
    return a.finish(a.addObject({"NSNumber", "NSValue", "NSObject"}, {{member, {v}}}));
  };
  const std::pair<std::string, double> cases[] = {
      {handArchive(bytes({0x10, 0x30})), 48},
      {handArchive(bytes({0x11, 0xff, 0xff})), 65535},
      {handArchive(bytes({0x12, 0xff, 0xff, 0xff, 0xfe})), 4294967294.0},
      {handArchive(bytes({0x13, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe})), -2},
      {handArchive(bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30})), 48},
      {handArchive("\x14" + std::string(15, '\xff') + "\xfe"), -2},
      {handArchive(bytes({0x22, 0x42, 0x40, 0, 0})), 48},
      {handArchive(bytes({0x23, 0x40, 0x48, 0, 0, 0, 0, 0, 0})), 48},
      {nsNumber("NS.intval", {int64_t{-7}}), -7},
      {nsNumber("NS.dblval", {2.5}), 2.5},
  };
  for (const auto& [archive, expected] : cases) {
    auto v = decodeArchive(archive);
    ASSERT_TRUE(v && v->size() == 1) << hex(archive) << ": " << (v ? "" : v.error().text());
    EXPECT_EQ(numberOf(v->front()), expected) << hex(archive);
  }

  const std::pair<std::string, const char*> refused[] = {
      {handArchive(bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0})), "bplist: integer out of range"},
      {handArchive(bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0})), "bplist: integer out of range"},
      {handArchive(bytes({0x15, 0})), "bplist: integer wider than 16 bytes"},
      {nsNumber("NS.intval", {std::string("48")}), "keyed archive: NS.intval is not a number"},
      {nsNumber("NS.other", {int64_t{1}}), "keyed archive: NSNumber without a value"},
  };
  for (const auto& [archive, error] : refused) {
    auto v = decodeArchive(archive);
    ASSERT_FALSE(v) << hex(archive);
    EXPECT_EQ(v.error().text(), error);
  }
  for (const Value& other : {Value{true}, Value{std::string("48")}, Value{Null{}}}) {
    EXPECT_EQ(numberOf(other), std::nullopt) << formatValue(other);
  }
}

TEST(KeyedArchive, NegativeIntegersAreWrittenInEightBytes) {
  KeyedArchiver a;
  const std::string bytes = a.finish(a.addPlain({int64_t{-1}}));
  EXPECT_NE(bytes.find("\x13\xff\xff\xff\xff\xff\xff\xff\xff"), std::string::npos);
}

std::string errorWithUserInfo(const char* dictionaryClass) {
  KeyedArchiver a;
  const auto key = a.addPlain({std::string("NSLocalizedDescription")});
  const auto text = a.addPlain({std::string("Example failure text")});
  const auto info = a.addObject({dictionaryClass, "NSDictionary", "NSObject"},
                                {{"NS.keys", {PlistArray{{key}}}}, {"NS.objects", {PlistArray{{text}}}}});
  const auto domain = a.addPlain({std::string("com.example.ErrorDomain")});
  return a.finish(
      a.addObject({"NSError", "NSObject"}, {{"NSCode", {int64_t{1}}}, {"NSDomain", {domain}}, {"NSUserInfo", {info}}}));
}

TEST(KeyedArchive, ErrorsDecodeWithCodeDomainAndDescription) {
  KeyedArchiver nilInfo;
  const auto domain = nilInfo.addPlain({std::string("D")});
  const std::string nilUserInfo = nilInfo.finish(nilInfo.addObject(
      {"NSError", "NSObject"}, {{"NSCode", {int64_t{-3}}}, {"NSDomain", {domain}}, {"NSUserInfo", {PlistUid{0}}}}));
  struct Case {
    const char* name;
    std::string archive;
    std::string text;
  };
  const Case cases[] = {
      {"NSDictionary user info", errorWithUserInfo("NSDictionary"),
       "Example failure text (Error code: 1, Domain: com.example.ErrorDomain)"},
      {"NSMutableDictionary user info", errorWithUserInfo("NSMutableDictionary"),
       "Example failure text (Error code: 1, Domain: com.example.ErrorDomain)"},
      {"no user info", archiveError(2, "com.apple.dt.deviceprocesscontrolservice", std::nullopt),
       "no description available (Error code: 2, Domain: com.apple.dt.deviceprocesscontrolservice)"},
      {"nil user info", nilUserInfo, "no description available (Error code: -3, Domain: D)"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatValue(decodeOne(c.archive)), c.text) << c.name;
}

// One plist object as short text: references as @N, dictionaries in stored key order.
std::string describe(const BinaryPlist& plist, uint64_t index) {
  auto object = plist.object(index);
  if (!object) return "?";
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) return v;
        if constexpr (std::is_same_v<T, int64_t>) return std::to_string(v);
        if constexpr (std::is_same_v<T, PlistUidRef>) return "@" + std::to_string(v.index);
        if constexpr (std::is_same_v<T, PlistRefs>) {
          std::vector<std::string> items;
          for (auto i : v.items) items.push_back(describe(plist, i));
          return fmt::format("[{}]", fmt::join(items, ","));
        }
        if constexpr (std::is_same_v<T, PlistDictRefs>) {
          std::vector<std::string> entries;
          for (size_t i = 0; i < v.keys.size(); ++i) {
            entries.push_back(describe(plist, v.keys[i]) + ":" + describe(plist, v.values[i]));
          }
          return fmt::format("{{{}}}", fmt::join(entries, ","));
        }
        return "?";
      },
      *object);
}

// The archive's $objects table, entry by entry.
std::vector<std::string> objectTable(const std::string& archive) {
  auto plist = BinaryPlist::parse(archive, archive.size(), 1000);
  EXPECT_TRUE(plist);
  if (!plist) return {};
  const auto root = std::get<PlistDictRefs>(*plist->object(plist->topObject()));
  for (size_t i = 0; i < root.keys.size(); ++i) {
    if (describe(*plist, root.keys[i]) != "$objects") continue;
    const auto objects = std::get<PlistRefs>(*plist->object(root.values[i]));
    std::vector<std::string> table;
    for (auto item : objects.items) table.push_back(describe(*plist, item));
    return table;
  }
  return {};
}

// Objects are numbered the way Apple's archiver numbers them, whatever order they were added in:
// $null, the root, then what the root refers to, depth first, each class after its object's
// members. Readers that take $objects[1] for the root depend on it.
TEST(KeyedArchive, ObjectsAreLaidOutFromTheRootDown) {
  const std::vector<std::string> error{
      "$null",
      "{NSCode:1,NSDomain:@2,NSUserInfo:@3,$class:@7}",
      "com.example.ErrorDomain",
      "{NS.keys:[@4],NS.objects:[@5],$class:@6}",
      "NSLocalizedDescription",
      "Example failure text",
      "{$classname:NSDictionary,$classes:[NSDictionary,NSObject]}",
      "{$classname:NSError,$classes:[NSError,NSObject]}",
  };
  EXPECT_EQ(objectTable(archiveError(1, "com.example.ErrorDomain", "Example failure text")), error);

  KeyedArchiver a;  // keys and values added before the dictionary that holds them
  const auto k1 = a.addPlain({std::string("a")});
  const auto v1 = a.addPlain({int64_t{0}});
  const auto unused = a.addPlain({std::string("not referred to")});
  (void)unused;
  const auto k2 = a.addPlain({std::string("b")});
  const std::vector<std::string> dictionary{
      "$null",
      "{NS.keys:[@2,@3],NS.objects:[@4,@4],$class:@5}",
      "a",
      "b",
      "0",
      "{$classname:NSDictionary,$classes:[NSDictionary,NSObject]}",
  };
  EXPECT_EQ(objectTable(a.finish(a.addDictionary({{k1, v1}, {k2, v1}}))), dictionary);
}

TEST(KeyedArchive, ArchivedObjectsDecodeByClass) {
  KeyedArchiver a;
  const auto k1 = a.addPlain({std::string("com.apple.private.DTXConnection")});
  const auto v1 = a.addPlain({int64_t{1}});
  const auto nsNull = a.addObject({"NSNull", "NSObject"}, {});
  const auto inner = a.addPlain({std::string("inner")});
  const auto mutableString = a.addObject({"NSMutableString", "NSString", "NSObject"}, {{"NS.string", {inner}}});
  const auto set = a.addObject({"NSMutableSet", "NSSet", "NSObject"},
                               {{"NS.objects", {PlistArray{{mutableString}, {nsNull}, {PlistUid{0}}}}}});
  const auto k2 = a.addPlain({std::string("set")});
  const auto dict = a.addObject({"NSMutableDictionary", "NSDictionary", "NSObject"},
                                {{"NS.keys", {PlistArray{{k1}, {k2}}}}, {"NS.objects", {PlistArray{{v1}, {set}}}}});
  const Value expected{Dict{{"com.apple.private.DTXConnection", {int64_t{1}}},
                            {"set", {Array{{std::string("inner")}, {Null{}}, {Null{}}}}}}};
  EXPECT_EQ(decodeOne(a.finish(dict)), expected);
}

// Unknown subclasses decode as the first known class among their superclasses.
TEST(KeyedArchive, UnknownClassFallsBackToSuperclass) {
  KeyedArchiver a;
  const auto s = a.addPlain({std::string("x")});
  const auto arr = a.addObject({"DTTapArray", "NSArray", "NSObject"}, {{"NS.objects", {PlistArray{{s}}}}});
  EXPECT_EQ(decodeOne(a.finish(arr)), Value{Array{{std::string("x")}}});
}

TEST(KeyedArchive, TopObjectsByNumberWhenThereIsNoRoot) {
  std::string a = archiveString("abc");
  const auto at = a.find("\x54root");
  ASSERT_NE(at, std::string::npos);
  a.replace(at, 5, std::string("\x52$0\0\0", 5));  // same length: "$0" padded inside the object area
  auto v = decodeArchive(a);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v, std::vector<Value>{{std::string("abc")}});
}

// Hostile or broken archives fail with an error and never crash or run away.
TEST(KeyedArchive, MalformedInputFailsCleanly) {
  const std::string good = archiveString("stopLocationSimulation");
  auto with = [&](size_t at, char byte) {
    std::string s = good;
    s[at] = byte;
    return s;
  };
  auto cycle = [] {
    KeyedArchiver a;  // class dictionary is $objects[1], the array itself $objects[2]
    return a.finish(a.addObject({"NSArray", "NSObject"}, {{"NS.objects", {PlistArray{{PlistUid{2}}}}}}));
  };
  auto uidPastEnd = [] {
    KeyedArchiver a;
    return a.finish(PlistUid{9});
  };
  auto unknownClass = [] {
    KeyedArchiver a;
    return a.finish(a.addObject({"DTSomethingElse", "NSObject"}, {}));
  };
  auto plainDictionary = [] {
    KeyedArchiver a;
    return a.finish(a.addPlain({PlistDict{{"a", {int64_t{1}}}}}));
  };
  auto nonStringKey = [] {
    KeyedArchiver a;
    const auto k = a.addPlain({int64_t{1}});
    return a.finish(a.addDictionary({{k, k}}));
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "bplist: too short"},
      {"not a plist", std::string(64, 'x'), "bplist: bad header"},
      {"cut short", good.substr(0, good.size() - 1), "bplist: bad trailer sizes"},
      {"object count in trailer", with(good.size() - 17, 14), "bplist: offset table does not fit"},
      {"reference size in trailer", with(good.size() - 25, 3), "bplist: bad trailer sizes"},
      {"offset outside the objects", with(good.size() - 32 - 1, 0x7f), "bplist: object offset 127 out of range"},
      {"top object out of range", with(good.size() - 9, 13), "bplist: top object out of range"},
      {"unknown marker", with(0x5c, 0x70), "bplist: unknown marker 0x70"},
      {"string longer than the file", with(0x5e, 0x7f), "bplist: truncated string or data"},
      {"wrong archiver",
       [&] {
         std::string s = good;
         s[0x38 + 3] = 'X';
         return s;
       }(),
       "keyed archive: $archiver is not NSKeyedArchiver"},
      {"UID past the end of $objects", uidPastEnd(), "keyed archive: uid 9 out of range"},
      {"UID cycle", cycle(), "keyed archive: nested too deeply"},
      {"unknown class", unknownClass(), "keyed archive: unsupported class DTSomethingElse"},
      {"plain dictionary without class", plainDictionary(), "keyed archive: object without $class"},
      {"dictionary key that is not a string", nonStringKey(), "keyed archive: dictionary key is not a string"},
  };
  for (const auto& c : cases) {
    auto v = decodeArchive(c.bytes);
    ASSERT_FALSE(v) << c.name;
    EXPECT_EQ(v.error().text(), c.error) << c.name;
  }
}

TEST(KeyedArchive, LimitsBoundSizeObjectsAndSharedWork) {
  const std::string good = archiveString("abc");
  EXPECT_FALSE(decodeArchive(good, {.maxBytes = good.size() - 1}));
  EXPECT_FALSE(decodeArchive(good, {.maxObjects = 12}));
  EXPECT_TRUE(decodeArchive(good, {.maxBytes = good.size(), .maxObjects = 13}));

  // Ten references to an array of ten references: a hundred values from a handful of objects.
  KeyedArchiver a;
  const auto leaf = a.addPlain({std::string("leaf")});
  PlistArray tenLeaves(10, PlistNode{leaf});
  const auto inner = a.addObject({"NSArray", "NSObject"}, {{"NS.objects", {tenLeaves}}});
  PlistArray tenInner(10, PlistNode{inner});
  const std::string fanOut = a.finish(a.addObject({"NSArray", "NSObject"}, {{"NS.objects", {tenInner}}}));
  EXPECT_TRUE(decodeArchive(fanOut, {.maxObjects = 1000}));
  auto limited = decodeArchive(fanOut, {.maxObjects = 60});
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().text(), "keyed archive: too many values");
}

TEST(KeyedArchive, DefaultTextOfPlainValues) {
  EXPECT_EQ(formatValue({Null{}}), "<nil>");
  EXPECT_EQ(formatValue({std::string("texto")}), "texto");
  EXPECT_EQ(formatValue({int64_t{-7}}), "-7");
  EXPECT_EQ(formatValue({Array{{int64_t{1}}, {std::string("a")}}}), "[1 a]");
  EXPECT_EQ(formatValue({Dict{{"k", {true}}}}), "map[k:true]");
}

}  // namespace
}  // namespace morvane::archive
