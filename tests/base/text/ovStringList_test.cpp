/*
 * Checks TStringList and the defaults it shares with its abstract base TStrings. Items go in
 * through Fill or one of the text forms and come back through ItemsOf, so each test compares plain
 * vectors. The tests cover error texts, the conversion between items and text, sorted lookup by
 * locale, and files in several encodings. A small list class defined here supplies only the
 * abstract methods, which makes the base's own versions of the others run.
 */
#include "base/text/ovStringList.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/ovRaises.h"
#include "support/ovTempFolder.h"

namespace {

using Items = std::vector<String>;

Items ItemsOf(const TStrings& list) {
  Items items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list[i]);
  return items;
}

void Fill(TStrings& list, const Items& items) {
  for (const auto& s : items) list.Add(s);
}

using ov::test::MessageOf;
using ov::test::ReadFileBytes;
using ov::test::TempFolder;
using ov::test::WriteFileBytes;

TEST(TStringListMessages, ClassLibraryTexts) {
  TStringList list;
  list.Add(u"a");
  EXPECT_EQ(MessageOf<EStringListError>([&] { list.Delete(1); }), u"List index out of bounds (1)");
  EXPECT_EQ(MessageOf<EStringListError>([&] { list.Get(-2); }), u"List index out of bounds (-2)");
  // From here on the order decides the place, so inserting at a chosen index is refused.
  list.SetSorted(true);
  EXPECT_EQ(MessageOf<EStringListError>([&] { list.Insert(0, u"b"); }), u"Operation not allowed on sorted list");
  list.SetDuplicates(dupError);
  // The added A counts as a duplicate of a, because comparison ignores case unless told otherwise.
  EXPECT_EQ(MessageOf<EStringListError>([&] { list.Add(u"A"); }), u"String list does not allow duplicates");
}

// The empty item is the delicate one: it must survive as an empty line and as nothing between two
// commas. In the comma form, items with a blank or a quote are quoted and inner quotes doubled.
TEST(TStringListItems, Utf16ThroughTextAndCommaText) {
  const Items items = {u"Grüße", u"𝄞 clef", u"", u"x\"y"};
  TStringList list;
  Fill(list, items);
  EXPECT_EQ(list.Text(), u"Grüße\r\n𝄞 clef\r\n\r\nx\"y\r\n");
  EXPECT_EQ(list.CommaText(), u"Grüße,\"𝄞 clef\",,\"x\"\"y\"");
  TStringList back;
  back.SetCommaText(list.CommaText());
  EXPECT_EQ(ItemsOf(back), items);
  // The list still holds the items of the previous step; setting the text replaces them rather
  // than adding to them.
  back.SetText(list.Text());
  EXPECT_EQ(ItemsOf(back), items);
}

// Compared by code unit, the umlauts would stand behind Zebra. The locale puts them beside a and
// o.
TEST(TStringListItems, LocaleComparisonOnUtf16) {
  TStringList list;
  Fill(list, {u"Ärger", u"Zebra", u"apfel", u"Öl"});
  list.SetSorted(true);
  EXPECT_EQ(ItemsOf(list), Items({u"apfel", u"Ärger", u"Öl", u"Zebra"}));
  EXPECT_EQ(list.IndexOf(u"ärger"), 1);
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf(u"ärger"), -1);
  EXPECT_EQ(list.IndexOf(u"Ärger"), 1);
}

// Names match without regard to case, umlauts included. An item without an equals sign has an
// empty value, and setting an unknown name appends a new item.
TEST(TStringListItems, NameValueConveniences) {
  TStringList list;
  Fill(list, {u"Schlüssel=wert", u"ohne"});
  EXPECT_EQ(list.Names(0), u"Schlüssel");
  EXPECT_EQ(list.Values(u"SCHLÜSSEL"), u"wert");
  EXPECT_EQ(list.ValueFromIndex(0), u"wert");
  EXPECT_EQ(list.ValueFromIndex(1), u"");
  list.SetValue(u"neu", u"1");
  EXPECT_EQ(list[2], u"neu=1");
}

// Without the strict flag a blank separates items just as the delimiter does. With it only the
// delimiter counts, blanks belong to the items, and a delimiter at the end yields one more, empty
// item.
TEST(TStringListDelimited, StrictDelimiter) {
  const struct {
    bool strict;
    String text;
    Items items;
  } reads[] = {
      {false, u"a b;c", {u"a", u"b", u"c"}},
      {true, u"a b;c", {u"a b", u"c"}},
      {true, u" a ; ", {u" a ", u" "}},
      {true, u"a;", {u"a", u""}},
      {true, u"'x;y';z", {u"x;y", u"z"}},
  };
  for (const auto& c : reads) {
    TStringList list;
    list.SetDelimiter(u';');
    list.SetQuoteChar(u'\'');
    list.SetStrictDelimiter(c.strict);
    list.SetDelimitedText(c.text);
    EXPECT_EQ(ItemsOf(list), c.items) << c.strict;
  }

  TStringList list;
  EXPECT_FALSE(list.StrictDelimiter());
  Fill(list, {u"a b", u"c,d", u"e"});
  // In the strict form a blank no longer needs quotes, but an item that contains the delimiter
  // always does.
  EXPECT_EQ(list.DelimitedText(), u"\"a b\",\"c,d\",e");
  list.SetStrictDelimiter(true);
  EXPECT_EQ(list.DelimitedText(), u"a b,\"c,d\",e");

  TStringList copy;
  copy.Assign(list);
  EXPECT_TRUE(copy.StrictDelimiter());
}

// A minimal list over a vector: the base's own compositions are what run.
class VectorStrings : public TStrings {
 public:
  int Count() const override { return static_cast<int>(items_.size()); }
  String Get(int Index) const override { return items_.at(Index); }
  // Index may equal the count, which appends.
  void Insert(int Index, StringView S) override { items_.insert(items_.begin() + Index, String(S)); }
  void Delete(int Index) override { items_.erase(items_.begin() + Index); }
  void Clear() override { items_.clear(); }

 private:
  std::vector<String> items_;
};

TEST(TStringListBase, CompositionsOfTheAbstractList) {
  VectorStrings list;
  list.SetCommaText(u"c,A,b");
  EXPECT_EQ(list.Capacity(), 3);
  // The list runs from c, A, b through b, A, c and A, b, c to A, b, C.
  list.Exchange(0, 2);
  list.Move(0, 1);
  list.Put(2, u"C");
  EXPECT_EQ(ItemsOf(list), Items({u"A", u"b", u"C"}));
  EXPECT_EQ(list.IndexOf(u"a"), 0);
  // The class stores no objects, so the base answers with null.
  EXPECT_EQ(list.Objects(0), nullptr);
  EXPECT_EQ(list.Text(), u"A\r\nb\r\nC\r\n");
  TStringList sorted;
  sorted.SetSorted(true);
  sorted.AddStrings(list);
  EXPECT_TRUE(sorted.Equals(list));
}

TEST(TStringListFiles, ReadsMarksAndWritesBackTheSameForm) {
  TempFolder dir;
  const std::string path = dir.File("größe.txt");
  const String name = ov::Utf8ToString(path);
  // The same text without a mark, with a UTF-8 mark and as UTF-16 with its low byte first. Saving
  // must give back identical bytes, so the list has to remember the form it was loaded from. The
  // last literal contains zero bytes and needs its length of 14 spelled out.
  const struct {
    std::string bytes;
    Items items;
  } cases[] = {
      {"a\r\n\xC3\xBC\r\n", {u"a", u"ü"}},
      {"\xEF\xBB\xBF" "a\r\n\xC3\xBC\r\n", {u"a", u"ü"}},
      {std::string("\xFF\xFE" "a\0\r\0\n\0\xFC\0\r\0\n\0", 14), {u"a", u"ü"}},
  };
  for (const auto& c : cases) {
    WriteFileBytes(path, c.bytes);
    TStringList list;
    list.LoadFromFile(name);
    EXPECT_EQ(ItemsOf(list), c.items);
    list.SaveToFile(name);
    EXPECT_EQ(ReadFileBytes(path), c.bytes);
  }

  // A list that was never loaded writes UTF-8 without a mark.
  TStringList fresh;
  fresh.Add(u"ä");
  fresh.SaveToFile(name);
  EXPECT_EQ(ReadFileBytes(path), "\xC3\xA4\r\n");
  EXPECT_THROW(fresh.LoadFromFile(ov::Utf8ToString(dir.File("missing"))), EFOpenError);
}

}  // namespace
