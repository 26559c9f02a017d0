// The wide string list: order, duplicates, sorting, change events.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "WideClasses.h"

namespace za {
namespace {

// Checks the list through its public calls alone: a test builds a list, often with ListOf, changes
// it and compares the snapshot from Entries, which shows order and count at once. Calls that must
// fail run through ListErrorOf, which turns the raised exception into its message. Two
// parameterized suites feed tables of index errors and of additions to a sorted list into one test
// body each. Every test works on lists of its own, so the tests can run in any order.
std::vector<std::u16string> Entries(const TWideStringList& list) {
  std::vector<std::u16string> entries;
  for (int i = 0; i < list.Count(); ++i) entries.push_back(list.Get(i));
  return entries;
}

// Adds through Add to an unsorted list, so the entry at position i of the braces gets index i; the
// index checks below count on that.
TWideStringList ListOf(std::initializer_list<std::u16string_view> entries) {
  TWideStringList list;
  for (const std::u16string_view entry : entries) list.Add(std::u16string(entry));
  return list;
}

// Runs action and returns the message of the EStringListError it raises.
std::string ListErrorOf(const std::function<void()>& action) {
  // Another exception type is not caught here and fails the test by itself.
  try {
    action();
  } catch (const EStringListError& e) {
    return e.what();
  }
  // Equals none of the expected messages, so a call that wrongly succeeds fails the comparison.
  return "no exception";
}

TEST(WideStringListTest, AddKeepsTheOrderOfAdditionWithDuplicates) {
  TWideStringList list;
  EXPECT_EQ(list.Add(u"b.txt"), 0);
  EXPECT_EQ(list.Add(u"a.txt"), 1);
  // Equal to "b.txt" without case, yet appended: an unsorted list does not look for duplicates.
  EXPECT_EQ(list.Add(u"B.TXT"), 2);
  EXPECT_EQ(list.Add(u"a.txt", 7), 3);
  EXPECT_EQ(Entries(list), (std::vector<std::u16string>{u"b.txt", u"a.txt", u"B.TXT", u"a.txt"}));
  EXPECT_EQ(list.Object(3), 7);
  // Entries 1 and 3 both match without case; the lower index is returned.
  EXPECT_EQ(list.IndexOf(u"A.TXT"), 1);
  EXPECT_EQ(list.IndexOf(u"c.txt"), -1);
  list.Delete(0);
  EXPECT_EQ(Entries(list), (std::vector<std::u16string>{u"a.txt", u"B.TXT", u"a.txt"}));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(WideStringListTest, ComparesWithoutCaseUnlessCaseSensitive) {
  TWideStringList list = ListOf({u"\u00e9t\u00e9", u"Readme"});
  EXPECT_EQ(list.IndexOf(u"\u00c9T\u00c9"), 0);
  EXPECT_EQ(list.IndexOf(u"README"), 1);
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf(u"\u00c9T\u00c9"), -1);
  EXPECT_EQ(list.IndexOf(u"Readme"), 1);
}

// One call with a bad index; index is the number that the message must show in parentheses.
struct IndexCase {
  const char* label;
  std::function<void(TWideStringList&)> action;
  int index;
};

class WideStringListIndexTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(WideStringListIndexTest, RaisesOutOfBounds) {
  const IndexCase& c = GetParam();
  TWideStringList list = ListOf({u"a", u"b"});
  EXPECT_EQ(ListErrorOf([&] { c.action(list); }), "List index out of bounds (" + std::to_string(c.index) + ")");
  // The refused call must not have added or removed an entry.
  EXPECT_EQ(list.Count(), 2);
}

// With two entries the valid indexes are 0 and 1, so 2 is the first bad one for Get, Object, Put
// and Delete. Insert also takes the index equal to the count, which appends, so its first bad
// index is 3.
INSTANTIATE_TEST_SUITE_P(Cases, WideStringListIndexTest,
                         ::testing::Values(IndexCase{"GetNegative", [](TWideStringList& l) { l.Get(-1); }, -1},
                                           IndexCase{"GetCount", [](TWideStringList& l) { l.Get(2); }, 2},
                                           IndexCase{"ObjectCount", [](TWideStringList& l) { l.Object(2); }, 2},
                                           IndexCase{"PutCount", [](TWideStringList& l) { l.Put(2, u"x"); }, 2},
                                           IndexCase{"DeleteCount", [](TWideStringList& l) { l.Delete(2); }, 2},
                                           IndexCase{"DeleteNegative", [](TWideStringList& l) { l.Delete(-1); }, -1},
                                           IndexCase{"InsertPastEnd", [](TWideStringList& l) { l.Insert(3, u"x"); },
                                                     3}),
                         [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(WideStringListTest, InsertAndPutWorkInPlaceOnAnUnsortedList) {
  TWideStringList list = ListOf({u"a", u"c"});
  list.Insert(1, u"b", 5);
  // The list holds a, b, c by now, so index 3 equals the count and appends.
  list.Insert(3, u"d");
  list.Put(0, u"A");
  EXPECT_EQ(Entries(list), (std::vector<std::u16string>{u"A", u"b", u"c", u"d"}));
  // The number given to Insert stays with "b" through the later Insert and Put.
  EXPECT_EQ(list.Object(1), 5);
}

struct SortedAddCase {
  const char* label;
  TDuplicates duplicates;
  bool caseSensitive;
  int index;  // returned by adding "APPLE"; -1 when it raises
  std::vector<std::u16string> entries;
};

class WideStringListSortedAddTest : public ::testing::TestWithParam<SortedAddCase> {};

TEST_P(WideStringListSortedAddTest, FollowsTheDuplicatesPolicy) {
  const SortedAddCase& c = GetParam();
  TWideStringList list;
  // The sorted state, policy and case mode are set before the first Add, so they govern all
  // additions. The three words come in unsorted and end as Apple, fig, pear.
  list.SetSorted(true);
  list.Duplicates = c.duplicates;
  list.SetCaseSensitive(c.caseSensitive);
  for (const std::u16string entry : {u"pear", u"Apple", u"fig"}) list.Add(entry);
  if (c.index < 0) {
    EXPECT_EQ(ListErrorOf([&] { list.Add(u"APPLE"); }), "String list does not allow duplicates");
  } else {
    EXPECT_EQ(list.Add(u"APPLE"), c.index);
  }
  EXPECT_EQ(Entries(list), c.entries);
}

// Adding "APPLE" to Apple, fig, pear gives 0 for three different reasons. Ignore returns the index
// of the equal entry already there, Accept puts the new entry before its equal, and with case
// sensitivity the two words differ, so even dupError accepts it and upper case sorts first.
INSTANTIATE_TEST_SUITE_P(
    Cases, WideStringListSortedAddTest,
    ::testing::Values(SortedAddCase{"Ignore", TDuplicates::dupIgnore, false, 0, {u"Apple", u"fig", u"pear"}},
                      SortedAddCase{"Accept", TDuplicates::dupAccept, false, 0, {u"APPLE", u"Apple", u"fig", u"pear"}},
                      SortedAddCase{"Error", TDuplicates::dupError, false, -1, {u"Apple", u"fig", u"pear"}},
                      SortedAddCase{
                          "CaseSensitiveError", TDuplicates::dupError, true, 0, {u"APPLE", u"Apple", u"fig", u"pear"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(WideStringListTest, SortingOrdersExistingEntriesAndForbidsPositionalChanges) {
  TWideStringList list = ListOf({u"b", u"C", u"a"});
  list.SetSorted(true);
  EXPECT_EQ(Entries(list), (std::vector<std::u16string>{u"a", u"b", u"C"}));
  EXPECT_EQ(list.IndexOf(u"c"), 2);
  EXPECT_EQ(ListErrorOf([&] { list.Insert(0, u"x"); }), "Operation not allowed on sorted list");
  EXPECT_EQ(ListErrorOf([&] { list.Put(0, u"x"); }), "Operation not allowed on sorted list");
  // Delete stays allowed on a sorted list, since removing an entry cannot break the order.
  list.Delete(0);
  EXPECT_EQ(Entries(list), (std::vector<std::u16string>{u"b", u"C"}));
  // Case-sensitive order puts upper case first; lookups must follow it.
  list.SetCaseSensitive(true);
  // Changing the case mode sorts the existing entries again: b, C becomes C, b.
  EXPECT_EQ(Entries(list), (std::vector<std::u16string>{u"C", u"b"}));
  EXPECT_EQ(list.IndexOf(u"b"), 1);
}

TEST(WideStringListTest, AssignReplacesTheContentWithACopy) {
  TWideStringList source = ListOf({u"*.txt", u"*.TXT"});
  source.Put(1, u"*.dll");
  TWideStringList target = ListOf({u"old"});
  int changing = 0, changed = 0;
  target.OnChanging = [&](TWideStringList&) { ++changing; };
  target.OnChange = [&](TWideStringList&) { ++changed; };
  target.Assign(source);
  EXPECT_EQ(Entries(target), (std::vector<std::u16string>{u"*.txt", u"*.dll"}));
  // One pair of events for the whole replacement, although one entry goes and two come.
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(changed, 1);
  // Emptying the source shows that the target holds entries of its own.
  source.Clear();
  EXPECT_EQ(target.Count(), 2);
}

TEST(WideStringListTest, ChangeEventsSurroundEachChangeUnlessUpdating) {
  TWideStringList list;
  std::vector<std::string> log;
  list.OnChanging = [&](TWideStringList& l) { log.push_back("changing " + std::to_string(l.Count())); };
  list.OnChange = [&](TWideStringList& l) { log.push_back("change " + std::to_string(l.Count())); };
  list.Add(u"a");
  list.BeginUpdate();
  list.BeginUpdate();
  list.Add(u"b");
  list.Delete(0);
  list.EndUpdate();
  log.push_back("inner end");
  list.EndUpdate();
  // The first BeginUpdate reports "changing 1" and the nested one nothing. Add and Delete then
  // stay silent, and only the EndUpdate that closes the outer level reports, with one entry left
  // after one addition and one removal.
  EXPECT_EQ(log, (std::vector<std::string>{"changing 0", "change 1", "changing 1", "inner end", "change 1"}));
}

TEST(WideStringListTest, CapacityGrowsByFourThenSixteenThenAQuarter) {
  struct Step {
    int count, capacity;
  };
  TWideStringList list;
  // Each step fills the list just past a full capacity. It grows by 4 up to 12, then by 16 from 12
  // to 28, 44, 60 and 76, and then by a quarter: 76 + 19 = 95.
  for (const Step step : {Step{1, 4}, Step{5, 8}, Step{9, 12}, Step{13, 28}, Step{61, 76}, Step{77, 95}}) {
    while (list.Count() < step.count) list.Add(u"x");
    EXPECT_EQ(list.Capacity(), step.capacity) << step.count << " entries";
  }
  // Clear gives the storage back too, not just the entries.
  list.Clear();
  EXPECT_EQ(list.Capacity(), 0);
}

}  // namespace
}  // namespace za
