/*
 * Fixes the behaviour of a list of byte strings with attached objects: its line, delimited and
 * name=value texts, sorting, index errors, growth, change events, and files or streams. Most tests
 * fill a list through Add, act on it once or twice and compare the whole content with the expected
 * items. Sorting and case rules reach into several groups, because adding, searching and duplicate
 * handling depend on them. Texts are bytes of code page 1252, which matters where file names or
 * wide strings come in. Events are checked by a counter that has to be attached before the change
 * it should see.
 */
#include "base/text/ovAnsiStringList.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <sstream>
#include <vector>

#include "support/ovRaises.h"
#include "support/ovTempFolder.h"

namespace {

using Items = std::vector<AnsiString>;

// Copies the items out in stored order, so one comparison covers count, order and content. Nothing
// is sorted here; a sorted list shows the order it really holds.
Items ItemsOf(const TAnsiStrings& list) {
  Items items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list[i]);
  return items;
}

// Uses Add for each item, so a sorted list places the items itself and applies its duplicates
// rule. The list is not cleared first.
void Fill(TAnsiStringList& list, const Items& items) {
  for (const auto& s : items) list.Add(s);
}

// Counts events and checks that the list itself is the sender.
struct EventCounter {
  int changing = 0;
  int changed = 0;
  // The handlers keep the addresses of this counter and of the list, so neither may move or be
  // destroyed while the list can still raise events.
  void Attach(TAnsiStringList& list) {
    TObject* self = &list;
    list.SetOnChanging([this, self](TObject* sender) {
      EXPECT_EQ(sender, self);
      ++changing;
    });
    list.SetOnChange([this, self](TObject* sender) {
      EXPECT_EQ(sender, self);
      ++changed;
    });
  }
};

using ov::test::MessageOf;
using ov::test::ReadFileBytes;
using ov::test::TempFolder;
using ov::test::WriteFileBytes;

// --- Line text -----------------------------------------------------------------

TEST(TAnsiStringListText, EveryItemEndsWithCrLf) {
  TAnsiStringList list;
  EXPECT_EQ(list.Text(), "");
  Fill(list, {"a", "", "b"});
  // The line end follows every item, the last one included. Three items therefore give three line
  // ends, and the empty middle item shows as two in a row.
  EXPECT_EQ(list.Text(), "a\r\n\r\nb\r\n");
  EXPECT_EQ(list.GetText(), list.Text());
}

TEST(TAnsiStringListText, SetTextCutsLines) {
  // CR LF, a lone CR and a lone LF each end one line. A line end at the very end adds no further
  // item, so "\r\n" is one empty item while "" is none. A zero byte ends the reading; the length 6
  // is given because the literal alone would already be cut there.
  const struct {
    AnsiString text;
    Items items;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"\r\n", {""}},
      {"", {}},
      {AnsiString("a\nb\0c\n", 6), {"a", "b"}},
  };
  for (const auto& c : cases) {
    TAnsiStringList list;
    // Leftover content shows that SetText replaces the items instead of appending.
    list.Add("old");
    list.SetText(c.text);
    EXPECT_EQ(ItemsOf(list), c.items) << c.text;
  }
}

TEST(TAnsiStringListText, WritingTheTextBackGivesTheSameItems) {
  TAnsiStringList list;
  Fill(list, {"a", "b"});
  TAnsiStringList copy;
  copy.SetText(list.Text());
  EXPECT_EQ(ItemsOf(copy), Items({"a", "b"}));
}

// --- Delimited text --------------------------------------------------------------

TEST(TAnsiStringListDelimited, WriteQuotesWhatNeedsItAndReadsBack) {
  // Blanks, control characters, the delimiter and the quote character make an item need quotes,
  // and a quote inside is doubled. A single empty item is written as two quotes, because an empty
  // text would read back as a list without items. Bytes above 0x7F need no quotes.
  const struct {
    Items items;
    AnsiString text;
  } cases[] = {
      {{"a b", "x"}, "\"a b\",x"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"a,b", "c"}, "\"a,b\",c"},
      {{"tab\there"}, "\"tab\there\""},
      {{"a", "", "b"}, "a,,b"},
      {{"a", ""}, "a,"},
      {{""}, "\"\""},
      {{"\xE4\xF6\xFC"}, "\xE4\xF6\xFC"},
  };
  for (const auto& c : cases) {
    TAnsiStringList list;
    Fill(list, c.items);
    EXPECT_EQ(list.DelimitedText(), c.text);
    // With the default characters both texts are the same; the test of own characters below shows
    // where they part.
    EXPECT_EQ(list.CommaText(), c.text);
    TAnsiStringList back;
    back.SetDelimitedText(c.text);
    EXPECT_EQ(ItemsOf(back), c.items) << c.text;
  }
  TAnsiStringList empty;
  EXPECT_EQ(empty.DelimitedText(), "");
}

TEST(TAnsiStringListDelimited, ReadSplitsAtDelimiterAndBlanks) {
  // A blank separates like the delimiter, but blanks around a delimiter belong to it, so "  a ,  b
  // " has two items. A delimiter is followed by one more item even at the end: "a,," gives "a" and
  // two empty ones. A missing closing quote takes the rest of the text, and text right after a
  // closing quote starts a new item.
  const struct {
    AnsiString text;
    Items items;
  } cases[] = {
      {"a b,c", {"a", "b", "c"}},
      {"  a ,  b  ", {"a", "b"}},
      {"\"x, y\" z", {"x, y", "z"}},
      {"a,,", {"a", "", ""}},
      {",", {"", ""}},
      {"\"un\"\"closed", {"un\"closed"}},
      {"\"q\"rest", {"q", "rest"}},
      {AnsiString("a,b\0,c", 6), {"a", "b"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    TAnsiStringList list;
    list.Add("old");
    list.SetDelimitedText(c.text);
    EXPECT_EQ(ItemsOf(list), c.items) << c.text;
  }
}

TEST(TAnsiStringListDelimited, OwnDelimiterAndQuote) {
  TAnsiStringList list;
  EXPECT_EQ(list.Delimiter(), ',');
  EXPECT_EQ(list.QuoteChar(), '"');
  list.SetDelimiter(';');
  list.SetQuoteChar('\'');
  list.SetDelimitedText("a;'b;c';'it''s'");
  EXPECT_EQ(ItemsOf(list), Items({"a", "b;c", "it's"}));
  // "it's" has no blank or delimiter; the quote character inside it is what forces the quotes and
  // the doubling.
  EXPECT_EQ(list.DelimitedText(), "a;'b;c';'it''s'");
}

TEST(TAnsiStringListDelimited, CommaTextLeavesOwnCharactersOnReadAndSetsThemOnWrite) {
  TAnsiStringList list;
  list.SetDelimiter(';');
  list.SetQuoteChar('\'');
  Fill(list, {"a", "b c"});
  // Reading CommaText uses the comma and the double quote for this one text only, and the list's
  // own characters are still there afterwards.
  EXPECT_EQ(list.CommaText(), "a,\"b c\"");
  EXPECT_EQ(list.Delimiter(), ';');
  EXPECT_EQ(list.QuoteChar(), '\'');

  // Assigning CommaText, in contrast, leaves the comma and the double quote set for later calls,
  // so a caller with own characters has to set them again.
  list.SetCommaText("x,\"y z\"");
  EXPECT_EQ(ItemsOf(list), Items({"x", "y z"}));
  EXPECT_EQ(list.Delimiter(), ',');
  EXPECT_EQ(list.QuoteChar(), '"');
}

// --- Names and values --------------------------------------------------------------

TEST(TAnsiStringListNames, ValueOfFirstMatchIgnoringCase) {
  TAnsiStringList list;
  // Covers an item without separator, two names that differ only in case, and a value that
  // contains the separator. The first separator splits, so "k=a=b" has the name "k" and the value
  // "a=b", and an item without one has no name at all.
  Fill(list, {"plain", "name=1", "NAME=2", "k=a=b"});
  EXPECT_EQ(list.IndexOfName("name"), 1);
  EXPECT_EQ(list.GetValue("name"), "1");
  EXPECT_EQ(list.GetValue("k"), "a=b");
  EXPECT_EQ(list.GetValue("plain"), "");
  EXPECT_EQ(list.IndexOfName("plain"), -1);
  EXPECT_EQ(list.GetName(0), "");
  EXPECT_EQ(list.GetName(3), "k");

  // An empty value deletes the item, and only the first match: "NAME=2" stays. For an unknown name
  // the same call does nothing.
  list.SetValue("name", "");
  EXPECT_EQ(ItemsOf(list), Items({"plain", "NAME=2", "k=a=b"}));
  list.SetValue("missing", "");
  EXPECT_EQ(list.Count(), 3);
  // The remaining match is now "NAME=2". The whole item is rewritten with the name as the caller
  // spells it, hence "name=3"; an unknown name is appended.
  list.SetValue("name", "3");
  list.SetValue("new", "x");
  EXPECT_EQ(ItemsOf(list), Items({"plain", "name=3", "k=a=b", "new=x"}));
}

TEST(TAnsiStringListNames, ValueAfterTheFoundNameEvenWhenItsLengthDiffers) {
  // The control character is ignorable for the collator, so "ab" finds it.
  TAnsiStringList list;
  // The literal is split because "\x01b" would be read as one hexadecimal escape.
  list.Add("a\x01" "b=1");
  ASSERT_EQ(list.IndexOfName("ab"), 0);
  // The value must be cut at the item's own separator. Skipping the length of the asked name plus
  // one, 3 bytes, would return "=1", since the stored name is one byte longer.
  EXPECT_EQ(list.GetValue("ab"), "1");
}

TEST(TAnsiStringListNames, ValueFromIndex) {
  TAnsiStringList list;
  Fill(list, {"abc", "a=b=c", "=x", "k="});
  // The index -1 gives an empty value instead of an error, as does an item without separator,
  // while an index past the end raises.
  const struct {
    int index;
    AnsiString value;
  } cases[] = {{0, ""}, {1, "b=c"}, {2, "x"}, {3, ""}, {-1, ""}};
  for (const auto& c : cases) EXPECT_EQ(list.GetValueFromIndex(c.index), c.value) << c.index;
  EXPECT_THROW(list.GetValueFromIndex(4), EStringListError);
}

TEST(TAnsiStringListNames, SetValueFromIndex) {
  TAnsiStringList list;
  Fill(list, {"abc", "k=old"});
  // "abc" has no name part, so nothing of it survives and the item becomes "=v". The index -1
  // appends a new item with an empty name.
  list.SetValueFromIndex(0, "v");
  list.SetValueFromIndex(1, "new");
  list.SetValueFromIndex(-1, "added");
  EXPECT_EQ(ItemsOf(list), Items({"=v", "k=new", "=added"}));
  // An empty value deletes the item at the index; with -1 there is nothing to delete and nothing
  // is added.
  list.SetValueFromIndex(0, "");
  list.SetValueFromIndex(-1, "");
  EXPECT_EQ(ItemsOf(list), Items({"k=new", "=added"}));
}

TEST(TAnsiStringListNames, OwnSeparator) {
  TAnsiStringList list;
  list.SetNameValueSeparator(':');
  Fill(list, {"a=1", "b:2"});
  EXPECT_EQ(list.GetValue("b"), "2");
  EXPECT_EQ(list.IndexOfName("a"), -1);
}

// --- Sorted lists ------------------------------------------------------------------

TEST(TAnsiStringListSorted, DuplicatesRule) {
  TObject first, second;
  {
    TAnsiStringList list;
    // Without SetDuplicates an equal item is dropped. AddObject returns the index of the item
    // already there and the passed object is lost, so Objects(1) stays null.
    list.SetSorted(true);
    Fill(list, {"b", "x"});
    EXPECT_EQ(list.AddObject("x", &first), 1);
    EXPECT_EQ(list.AddObject("X", &second), 1);
    EXPECT_EQ(ItemsOf(list), Items({"b", "x"}));
    EXPECT_EQ(list.Objects(1), nullptr);
  }
  {
    TAnsiStringList list;
    list.SetSorted(true);
    // Accepted duplicates go in front of their equals, so both calls return 1 and the newest
    // object comes first: second, first, then the null of the original "b".
    list.SetDuplicates(dupAccept);
    Fill(list, {"a", "b"});
    EXPECT_EQ(list.AddObject("b", &first), 1);
    EXPECT_EQ(list.AddObject("b", &second), 1);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.Objects(1), &second);
    EXPECT_EQ(list.Objects(2), &first);
    EXPECT_EQ(list.Objects(3), nullptr);
  }
  {
    TAnsiStringList list;
    list.SetSorted(true);
    list.SetDuplicates(dupError);
    list.Add("a");
    // "A" counts as a duplicate of "a" because the comparison ignores case by default.
    EXPECT_EQ(MessageOf<EStringListError>([&] { list.Add("A"); }),
              u"In der Stringliste sind Duplikate nicht erlaubt");
    EXPECT_EQ(list.Count(), 1);
  }
}

TEST(TAnsiStringListSorted, AddKeepsOrderAndFindGivesPositions) {
  TAnsiStringList list;
  list.SetSorted(true);
  list.SetDuplicates(dupAccept);
  Fill(list, {"pear", "apple", "fig", "apple", "zucchini", "Apple"});
  // The three spellings of apple take the places 0 to 2, so "fig" is at 3. Their order among
  // themselves is left open here.
  EXPECT_EQ(ItemsOf(list)[3], "fig");
  EXPECT_EQ(list.IndexOf("FIG"), 3);
  EXPECT_EQ(list.IndexOf("kiwi"), -1);
  int index = -1;
  EXPECT_TRUE(list.Find("APPLE", index));
  EXPECT_EQ(index, 0);  // first of the equal items
  // Find writes the index on failure too: "grape" belongs between "fig" at 3 and "pear" at 4, so
  // its place is 4.
  EXPECT_FALSE(list.Find("grape", index));
  EXPECT_EQ(index, 4);  // where it would go
  EXPECT_FALSE(list.Find("zzz", index));
  EXPECT_EQ(index, 6);
}

TEST(TAnsiStringListSorted, ChangingOperationsAreRefused) {
  TAnsiStringList list;
  Fill(list, {"b", "a"});
  // Setting the flag sorts the items already in the list.
  list.SetSorted(true);
  EXPECT_EQ(ItemsOf(list), Items({"a", "b"}));
  const String refused = u"Operation für sortierte Listen nicht zulässig";
  EXPECT_EQ(MessageOf<EStringListError>([&] { list.Insert(0, "c"); }), refused);
  // Refused before the index is looked at.
  EXPECT_EQ(MessageOf<EStringListError>([&] { list.InsertObject(99, "c", nullptr); }), refused);
  EXPECT_EQ(MessageOf<EStringListError>([&] { list.Put(0, "c"); }), refused);
  EXPECT_EQ(MessageOf<EStringListError>([&] { list.Move(0, 1); }), refused);
  EXPECT_EQ(ItemsOf(list), Items({"a", "b"}));
  // No sorting follows the exchange, so a caller can leave a list marked as sorted with its items
  // out of order.
  list.Exchange(0, 1);  // allowed, whatever the order becomes
  EXPECT_EQ(ItemsOf(list), Items({"b", "a"}));
}

TEST(TAnsiStringListSorted, SortOnlyWhenNotMarkedSorted) {
  TAnsiStringList list;
  Fill(list, {"c", "a", "b"});
  list.SetSorted(true);
  // Attached after SetSorted, so the events of that first sort are not counted.
  EventCounter events;
  events.Attach(list);
  list.Sort();
  // The reversed order would give c, b, a if it were applied; a list marked as sorted ignores both
  // calls and raises no event.
  list.CustomSort([](TAnsiStringList& l, int a, int b) {
    return -l.CompareItems(l[a], l[b]);
  });
  EXPECT_EQ(ItemsOf(list), Items({"a", "b", "c"}));
  EXPECT_EQ(events.changed, 0);

  // Clearing the flag raises no event of its own: the single pair counted below comes from
  // CustomSort.
  list.SetSorted(false);
  list.CustomSort([](TAnsiStringList& l, int a, int b) {
    return -l.CompareItems(l[a], l[b]);
  });
  EXPECT_EQ(ItemsOf(list), Items({"c", "b", "a"}));
  EXPECT_EQ(events.changing, 1);
  EXPECT_EQ(events.changed, 1);
}

TEST(TAnsiStringListSorted, CaseSensitiveChangeSortsAgain) {
  TAnsiStringList list;
  list.SetDuplicates(dupAccept);
  list.SetSorted(true);
  Fill(list, {"B", "a", "b", "A"});
  EXPECT_EQ(list.IndexOf("b"), 2);
  list.SetCaseSensitive(true);
  // Lower case comes before upper case for the same letter, which is a collation order and not the
  // byte order, where "A" (0x41) precedes "a" (0x61).
  EXPECT_EQ(ItemsOf(list), Items({"a", "A", "b", "B"}));
  EXPECT_EQ(list.IndexOf("B"), 3);
  EXPECT_EQ(list.IndexOf("b"), 2);
}

TEST(TAnsiStringListSorted, CustomSortByOwnOrder) {
  TAnsiStringList list;
  Fill(list, {"ccc", "a", "bb", "dddd", ""});
  // The comparison gets positions, not items, and must read them through the list it is handed.
  // All lengths differ, so the result does not depend on how equal items are treated.
  list.CustomSort([](TAnsiStringList& l, int a, int b) {
    // The sizes are cast first, because an unsigned 0 - 3 would wrap to a huge number.
    return static_cast<int>(l[a].size()) - static_cast<int>(l[b].size());
  });
  EXPECT_EQ(ItemsOf(list), Items({"", "a", "bb", "ccc", "dddd"}));
}

// An order that makes the middle element the largest of every range: a quick
// sort that always recursed into its left part would nest once per item.
struct Rank : TObject {
  // The position the item has to take after sorting, starting at 0.
  int value = 0;
};

// Has the signature of a thread function. The argument is the list, and each of its objects must
// be a Rank, since the casts are not checked.
void* SortDescendingPivots(void* arg) {
  auto& list = *static_cast<TAnsiStringList*>(arg);
  list.CustomSort([](TAnsiStringList& l, int a, int b) {
    const int x = static_cast<Rank*>(l.Objects(a))->value;
    const int y = static_cast<Rank*>(l.Objects(b))->value;
    return x < y ? -1 : (x > y ? 1 : 0);
  });
  return nullptr;
}

TEST(TAnsiStringListSorted, QuickSortStackStaysSmallOnWorstOrder) {
  constexpr int n = 4000;
  std::vector<int> order(n), rank(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  // Works from the full range down: the element in the middle gets the largest rank left and is
  // swapped to the end, as a sort would do, and the shorter range is treated the same way. For n =
  // 4 the middles are the places 1, 1 and 0, and the ranks become 1, 3, 0, 2.
  for (int m = n; m >= 2; --m) {
    const int mid = (m - 1) / 2;
    rank[order[mid]] = m - 1;
    std::swap(order[mid], order[m - 1]);
  }
  rank[order[0]] = 0;
  // Sized once, because the list keeps pointers into this vector and growing it would leave them
  // dangling.
  std::vector<Rank> ranks(n);
  TAnsiStringList list;
  for (int i = 0; i < n; ++i) {
    ranks[i].value = rank[i];
    list.AddObject(std::to_string(rank[i]), &ranks[i]);
  }

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // With 64 KB for 4000 items, one nested call per item would have about 16 bytes each, so deep
  // recursion overflows the stack and ends the test program.
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  // Stops the test on failure, since joining a thread that was not started is undefined.
  ASSERT_EQ(pthread_create(&thread, &attr, SortDescendingPivots, &list), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);

  for (int i = 0; i < n; ++i) ASSERT_EQ(static_cast<Rank*>(list.Objects(i))->value, i);
}

// --- Index errors, capacity, structure ---------------------------------------------

TEST(TAnsiStringListErrors, IndexOutOfRangeNamesTheIndex) {
  TAnsiStringList list;
  Fill(list, {"a", "b"});
  const struct {
    // Stored as functions so that each call runs inside MessageOf, where the exception is caught.
    std::function<void()> action;
    String message;
  } cases[] = {
      {[&] { list.Delete(2); }, u"Listenindex überschreitet das Maximum (2)"},
      {[&] { list.Get(-1); }, u"Listenindex überschreitet das Maximum (-1)"},
      {[&] { list.GetObject(5); }, u"Listenindex überschreitet das Maximum (5)"},
      {[&] { list.Put(2, "x"); }, u"Listenindex überschreitet das Maximum (2)"},
      {[&] { list.PutObject(-3, nullptr); }, u"Listenindex überschreitet das Maximum (-3)"},
      {[&] { list.Exchange(0, 7); }, u"Listenindex überschreitet das Maximum (7)"},
      {[&] { list.Insert(3, "x"); }, u"Listenindex überschreitet das Maximum (3)"},
      {[&] { list.Move(0, 2); }, u"Listenindex überschreitet das Maximum (2)"},
      {[&] { list.Move(-1, 0); }, u"Listenindex überschreitet das Maximum (-1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf<EStringListError>(c.action), c.message);
  EXPECT_EQ(ItemsOf(list), Items({"a", "b"}));
  // Insert accepts the index equal to the count and appends there; that is why the refused index
  // above is 3 for a list of two items.
  list.Insert(2, "end");
  EXPECT_EQ(ItemsOf(list), Items({"a", "b", "end"}));
}

TEST(TAnsiStringListCapacity, GrowsByTheRule) {
  TAnsiStringList list;
  EXPECT_EQ(list.Capacity(), 0);
  std::vector<int> seen;
  for (int i = 0; i < 95; ++i) {
    list.Add("x");
    if (seen.empty() || seen.back() != list.Capacity()) seen.push_back(list.Capacity());
  }
  // Steps of 4 up to 12, then of 16 up to 76, then a quarter of the capacity: 76 + 19 = 95. The 95
  // additions fill that last step exactly, so no further growth appears.
  EXPECT_EQ(seen, std::vector<int>({4, 8, 12, 28, 44, 60, 76, 95}));
  list.Clear();
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(TAnsiStringListCapacity, NeverBelowCount) {
  TAnsiStringList list;
  Fill(list, {"a", "b", "c"});
  list.SetCapacity(100);
  EXPECT_EQ(list.Capacity(), 100);
  // A request below the count is raised to the count of 3 instead of cutting items off.
  list.SetCapacity(1);
  EXPECT_EQ(list.Capacity(), 3);
  EXPECT_EQ(ItemsOf(list), Items({"a", "b", "c"}));
  list.Add("d");
  // Growth starts from the exact capacity of 3 and adds 4; it is not rounded to a multiple.
  EXPECT_EQ(list.Capacity(), 7);
}

TEST(TAnsiStringListStructure, ExchangeMoveDeleteKeepObjects) {
  TObject o0, o1, o2;
  TAnsiStringList list;
  list.AddObject("a", &o0);
  list.AddObject("b", &o1);
  list.AddObject("c", &o2);
  // Move takes the item out and puts it in at the target, so the others close up: a, b, c becomes
  // b, c, a. Exchange below swaps just the two places.
  list.Move(0, 2);
  EXPECT_EQ(ItemsOf(list), Items({"b", "c", "a"}));
  EXPECT_EQ(list.Objects(2), &o0);
  list.Exchange(0, 2);
  EXPECT_EQ(ItemsOf(list), Items({"a", "c", "b"}));
  EXPECT_EQ(list.Objects(0), &o0);
  EXPECT_EQ(list.Objects(2), &o1);
  EXPECT_EQ(list.IndexOfObject(&o2), 1);
  list.Delete(1);
  EXPECT_EQ(list.IndexOfObject(&o2), -1);
  // Put changes the text only; the object at that place remains.
  list.Put(0, "A");
  EXPECT_EQ(list.Objects(0), &o0);
  EXPECT_EQ(list.IndexOf("b"), 1);
}

TEST(TAnsiStringListStructure, EqualsComparesBytes) {
  TAnsiStringList a, b;
  Fill(a, {"x", "y"});
  Fill(b, {"x", "Y"});
  // Equals is stricter than the search functions, which ignore case by default.
  EXPECT_FALSE(a.Equals(b));
  b.Put(1, "y");
  EXPECT_TRUE(a.Equals(b));
  // The cast selects the overload for any object, which also has to cope with a non-list and with
  // null.
  EXPECT_TRUE(a.Equals(static_cast<const TObject*>(&b)));
  b.Add("z");
  EXPECT_FALSE(a.Equals(b));
  TObject notAList;
  EXPECT_FALSE(a.Equals(&notAList));
  EXPECT_FALSE(a.Equals(static_cast<const TObject*>(nullptr)));
}

TEST(TAnsiStringListStructure, AssignCopiesItemsAndCharacters) {
  TObject o;
  TAnsiStringList source;
  source.SetDelimiter(';');
  source.SetQuoteChar('\'');
  source.SetNameValueSeparator(':');
  source.AddObject("a", &o);
  source.Add("b");
  TAnsiStringList target;
  target.Add("old");
  EventCounter events;
  events.Attach(target);
  // The list is replaced as a whole with one pair of events. Objects are shared by pointer, not
  // copied, and the three special characters come along.
  target.Assign(source);
  EXPECT_EQ(ItemsOf(target), Items({"a", "b"}));
  EXPECT_EQ(target.Objects(0), &o);
  EXPECT_EQ(target.Delimiter(), ';');
  EXPECT_EQ(target.QuoteChar(), '\'');
  EXPECT_EQ(target.NameValueSeparator(), ':');
  EXPECT_EQ(events.changing, 1);
  EXPECT_EQ(events.changed, 1);

  // Clearing the target before copying would empty the list here, as source and target are the
  // same.
  target.Assign(target);
  EXPECT_EQ(ItemsOf(target), Items({"a", "b"}));
  // The number of items must be taken before the first addition; a loop up to the current count
  // would chase its own additions.
  target.AddStrings(target);
  EXPECT_EQ(ItemsOf(target), Items({"a", "b", "a", "b"}));
}

TEST(TAnsiStringListStructure, ToTStringsAppendsConverted) {
  TAnsiStringList list;
  Fill(list, {"\xE4\x80", "b"});
  TStringList wide;
  wide.Add(u"kept");
  // The result is the count of the target after appending, so the item that was there before is
  // included: 1 + 2 = 3.
  EXPECT_EQ(list.toTStrings(wide), 3);
  EXPECT_EQ(wide[0], u"kept");
  EXPECT_EQ(wide[1], u"ä€");
  EXPECT_EQ(wide[2], u"b");
}

// --- Events ---------------------------------------------------------------------------

TEST(TAnsiStringListEvents, OneEventPairPerChangeOrPerUpdate) {
  TAnsiStringList list;
  EventCounter events;
  events.Attach(list);
  list.Add("a");
  EXPECT_EQ(events.changing, 1);
  EXPECT_EQ(events.changed, 1);

  // Updates nest, and only the outermost EndUpdate lets the change event through: ten additions
  // give one pair.
  list.BeginUpdate();
  list.BeginUpdate();
  for (int i = 0; i < 10; ++i) list.Add("x");
  list.EndUpdate();
  EXPECT_EQ(events.changed, 1);
  list.EndUpdate();
  EXPECT_EQ(events.changing, 2);
  EXPECT_EQ(events.changed, 2);

  // Both calls replace several items but count as one change each.
  list.SetText("p\nq");
  list.SetDelimitedText("r,s");
  EXPECT_EQ(events.changing, 4);
  EXPECT_EQ(events.changed, 4);

  list.Clear();
  list.Clear();  // already empty: quiet
  EXPECT_EQ(events.changed, 5);
}

TEST(TAnsiStringListEvents, RaisingUpdateStillEndsTheUpdate) {
  TAnsiStringList list;
  EventCounter events;
  events.Attach(list);
  list.SetSorted(true);
  list.SetDuplicates(dupError);
  list.SetCommaText("a,b");
  // The second "a" raises in the middle of the update, after the first has been taken. The change
  // event must still be sent, or every later change would stay silent.
  EXPECT_THROW(list.SetCommaText("a,a"), EStringListError);
  EXPECT_EQ(events.changing, events.changed);
  EXPECT_EQ(events.changed, 2);
  list.Add("c");  // events flow again: no update was left open
  EXPECT_EQ(events.changed, 3);
}

// --- Files and streams ------------------------------------------------------------------

TEST(TAnsiStringListFiles, SaveWritesTextBytesAndLoadReadsThemUnchanged) {
  TempFolder dir;
  // 0xE4 is "ä" in the file name; it must reach the disk as UTF-8.
  const AnsiString name = dir.File("list\xE4.txt");
  TAnsiStringList list;
  // The first item starts with the bytes of a UTF-8 mark. They are ordinary content here and are
  // neither removed nor added to when saving.
  Fill(list, {"\xEF\xBB\xBFno mark", "\xE9t\xE9", ""});
  list.SaveToFile(name);
  // The same name as above in the bytes the disk should hold: 0xE4 in code page 1252 is C3 A4 in
  // UTF-8.
  const std::string onDisk = dir.File("list\xC3\xA4.txt");
  EXPECT_EQ(ReadFileBytes(onDisk), "\xEF\xBB\xBFno mark\r\n\xE9t\xE9\r\n\r\n");

  WriteFileBytes(onDisk, "one\ntwo\rthree");
  list.LoadFromFile(name);
  EXPECT_EQ(ItemsOf(list), Items({"one", "two", "three"}));
}

TEST(TAnsiStringListFiles, FailuresRaise) {
  TempFolder dir;
  TAnsiStringList list;
  list.Add("kept");
  EXPECT_THROW(list.LoadFromFile(dir.File("missing.txt")), EFOpenError);
  // Linux lets a folder be opened for reading and fails only at the read, so a successful open
  // alone does not prove that this is a file.
  EXPECT_THROW(list.LoadFromFile(dir.File("")), EFOpenError);  // the folder itself
  EXPECT_THROW(list.SaveToFile(dir.File("no/such/folder.txt")), EFCreateError);
  // A failed load must not clear the list first; the old items survive.
  EXPECT_EQ(ItemsOf(list), Items({"kept"}));
  const String message = MessageOf<EFOpenError>([&] { list.LoadFromFile(dir.File("missing.txt")); });
  EXPECT_NE(message.find(u"Cannot open file \""), String::npos);
  EXPECT_NE(message.find(u"missing.txt"), String::npos);
}

TEST(TAnsiStringListFiles, StreamsFromTheirPosition) {
  std::istringstream in("skip|a\r\nb");
  // Five characters skip "skip|", so loading starts at the stream's position and not at its
  // beginning.
  in.seekg(5);
  TAnsiStringList list;
  list.LoadFromStream(in);
  EXPECT_EQ(ItemsOf(list), Items({"a", "b"}));
  std::ostringstream out;
  out << "head:";
  list.SaveToStream(out);
  EXPECT_EQ(out.str(), "head:a\r\nb\r\n");
}

}  // namespace
