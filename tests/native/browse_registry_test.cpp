/*
 * Feeds hand-built events straight into a BrowseRegistry and checks what it lists and matches,
 * with no scripted daemon involved. Events count between begin() and end(); the list outlives
 * end() and is emptied by the next begin(). The base fixture then audits that the objects used
 * were given back.
 */
#include "native/browse_registry.hpp"

#include <gtest/gtest.h>

#include "balanced_test.hpp"
#include "scripted_daemon.hpp"

namespace morvane::nativetest {
namespace {

using native::BrowseRegistry;
using native::nativeDevice;
using xpcstub::describe;

class BrowseRegistryTest : public BalancedTest {};

// The event is released as soon as onEvent() returns, so the registry has to hold its own
// reference to an endpoint it wants to keep.
void feed(BrowseRegistry& registry, const FoundDevice& device) {
  qz_obj event = deviceFoundEvent(device);
  registry.onEvent(event);
  qz_release(event);
}

// Missing fields show as nothing between the bars, as in "B|||endpoint(b)".
std::vector<std::string> listed(const BrowseRegistry& registry) {
  std::vector<std::string> out;
  for (const nativeDevice& d : registry.found())
    out.push_back(d.udid + "|" + d.name + "|" + d.model + "|" + describe(d.endpoint));
  return out;
}

// Identifier and name together decide what is a repeat: the second "Ana" is dropped and endpoint
// a1 stays, while "Ana 2" gets its own entry. "identifier" steps in when "udid" is absent or
// empty.
TEST_F(BrowseRegistryTest, ListsEachReportedDeviceOnceInArrivalOrder) {
  BrowseRegistry registry;
  ASSERT_TRUE(registry.begin());
  feed(registry, {.udid = "A", .name = "Ana", .model = "iPhone15,2", .endpoint = "a1"});
  feed(registry, {.udid = "A", .name = "Ana", .endpoint = "a2"});      // same identifier and name
  feed(registry, {.udid = "A", .name = "Ana 2", .endpoint = "a3"});    // renamed: listed again
  feed(registry, {.identifier = "B", .endpoint = "b"});                // no "udid"
  feed(registry, {.udid = "", .identifier = "C", .endpoint = "c"});    // empty "udid"
  feed(registry, {.udid = "D", .endpoint = "d", .endpointInInfo = true});
  feed(registry, {.udid = "E", .endpoint = ""});                       // nothing to connect to
  // Without the info dictionary the event carries no identifier, even though its endpoint is
  // present.
  feed(registry, {.udid = "F", .withoutInfo = true});
  // An error object and an event of another kind must both pass through onEvent() without adding
  // an entry.
  qz_obj error = xpcstub::makeError("Connection interrupted");
  registry.onEvent(error);
  qz_release(error);
  qz_obj unrelated = dict({{"value", dict({{"deviceLost", dict({})}})}});
  registry.onEvent(unrelated);
  qz_release(unrelated);

  EXPECT_EQ(listed(registry), (std::vector<std::string>{
                                  "A|Ana|iPhone15,2|endpoint(a1)",
                                  "A|Ana 2||endpoint(a3)",
                                  "B|||endpoint(b)",
                                  "C|||endpoint(c)",
                                  "D|||endpoint(d)",
                              }));
}

TEST_F(BrowseRegistryTest, MatchesTheEarliestDeviceWithTheExactIdentifier) {
  BrowseRegistry registry;
  ASSERT_TRUE(registry.begin());
  // An empty identifier accepts whichever device came first, but with nothing listed there is
  // still no match.
  EXPECT_FALSE(registry.firstMatch(""));
  // "AB" comes before "A" so that matching by prefix would pick the wrong endpoint below.
  feed(registry, {.udid = "AB", .name = "one", .endpoint = "ab"});
  feed(registry, {.udid = "A", .name = "two", .endpoint = "a"});
  feed(registry, {.udid = "A", .name = "three", .endpoint = "a-later"});
  EXPECT_EQ(registry.firstMatch("")->name, "one");
  EXPECT_EQ(describe(registry.firstMatch("A")->endpoint), "endpoint(a)");
  EXPECT_FALSE(registry.firstMatch("ABC"));
}

TEST_F(BrowseRegistryTest, RecordsOnlyWhileBrowsingAndForgetsAtTheNextBrowse) {
  BrowseRegistry registry;
  // Arrives before begin(), so it is dropped and not saved for the browse that follows.
  feed(registry, {.udid = "early"});
  EXPECT_TRUE(listed(registry).empty());

  ASSERT_TRUE(registry.begin());
  EXPECT_FALSE(registry.begin());
  feed(registry, {.udid = "A"});
  registry.end();
  feed(registry, {.udid = "late"});
  EXPECT_EQ(listed(registry), std::vector<std::string>{"A|||endpoint(device)"});  // kept after the browse

  ASSERT_TRUE(registry.begin());
  EXPECT_TRUE(listed(registry).empty());
  feed(registry, {.udid = "A"});  // seen by the last browse, new to this one
  EXPECT_EQ(listed(registry).size(), 1u);
  registry.end();
}

}  // namespace
}  // namespace morvane::nativetest
