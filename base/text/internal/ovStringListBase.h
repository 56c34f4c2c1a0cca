// One implementation of the string list for both string types: the abstract
// TStringsT (items with objects, line text, delimited text, name=value access,
// loading and saving) and the concrete array TStringListT (sorting, duplicates
// rule, binary search, change events). Use the public names from
// base/text/ovStringList.h (TStrings, TStringList) and
// base/text/ovAnsiStringList.h (TAnsiStrings, TAnsiStringList).
//
// Threads: a list serves one thread at a time; its owner guards it.
// Errors: index and sorted-list violations raise EStringListError with the
// list's own texts; stream and file errors raise EFOpenError, EFCreateError,
// EReadError or EWriteError. Nothing else raises but allocation and the
// caller's own event handlers and comparators, whose exceptions pass through.
//
// Indexes are 0-based 32-bit; searches give -1 when nothing is found.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text/ovExceptions.h"
#include "base/text/ovText.h"

// Common base of the system's objects: lists hand these around as attached
// objects and as the sender of events. Lists never own or free them.
class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;
};

// Called with the list as Sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// What adding a string that a sorted list already holds does.
enum TDuplicates { dupIgnore, dupAccept, dupError };

namespace ov {

template <class Traits>
class TStringsT : public TObject {
 public:
  using CharT = typename Traits::CharT;
  using StringT = std::basic_string<CharT>;
  using ViewT = std::basic_string_view<CharT>;

  TStringsT() = default;
  TStringsT(const TStringsT&) = delete;
  TStringsT& operator=(const TStringsT&) = delete;
  ~TStringsT() override = default;

  // --- Items ------------------------------------------------------------
  virtual int Count() const = 0;
  // Raises EStringListError for an index outside 0..Count-1 (in lists that check).
  virtual StringT Get(int Index) const = 0;
  // The base keeps no objects: nullptr.
  virtual TObject* GetObject(int Index) const;
  // Base: Delete, then InsertObject with the old object.
  virtual void Put(int Index, ViewT S);
  // Base: does nothing.
  virtual void PutObject(int Index, TObject* AObject);
  StringT Strings(int Index) const { return Get(Index); }
  StringT operator[](int Index) const { return Get(Index); }
  TObject* Objects(int Index) const { return GetObject(Index); }

  // Base: Capacity is Count and setting it does nothing.
  virtual int Capacity() const;
  virtual void SetCapacity(int NewCapacity);

  // Index of the new item (a sorted list may return an existing one).
  virtual int Add(ViewT S);
  virtual int AddObject(ViewT S, TObject* AObject);
  // Add without result.
  void Append(ViewT S) { Add(S); }
  // Appends every string of Strings with its object, as one update.
  virtual void AddStrings(const TStringsT& Strings);
  virtual void Insert(int Index, ViewT S) = 0;
  // Base: Insert, then PutObject.
  virtual void InsertObject(int Index, ViewT S, TObject* AObject);
  virtual void Clear() = 0;
  virtual void Delete(int Index) = 0;
  // Swaps strings and objects; indexes are checked.
  virtual void Exchange(int Index1, int Index2);
  // Moves one item (string and object) to NewIndex; nothing when they are equal.
  // Both indexes are checked before anything changes.
  virtual void Move(int CurIndex, int NewIndex);

  // Clears this list and copies the other's delimiter, quote character,
  // name-value separator and strict flag, then its items, as one update.
  // Assigning a list to itself changes nothing.
  virtual void Assign(const TStringsT& Source);
  // Same count and every string equal unit for unit (no collation, no folding).
  bool Equals(const TStringsT& Strings) const;
  // False when Obj is not a list of this string type.
  bool Equals(const TObject* Obj) const;

  // --- Search -----------------------------------------------------------
  // Locale comparison, -1/0/1. Base: case ignored; TStringListT: per CaseSensitive.
  virtual int CompareItems(ViewT S1, ViewT S2) const;
  // First item comparing equal to S, -1 when none.
  virtual int IndexOf(ViewT S) const;
  // First item that holds the separator and whose name compares equal to Name.
  virtual int IndexOfName(ViewT Name) const;
  // First item whose object is AObject (identity), -1 when none.
  virtual int IndexOfObject(const TObject* AObject) const;

  // --- Names and values (separator: NameValueSeparator) -------------------
  // The item's text before its first separator; "" when it has none.
  StringT GetName(int Index) const;
  StringT Names(int Index) const { return GetName(Index); }
  // The text after the separator of the item IndexOfName finds; "" when none.
  StringT GetValue(ViewT Name) const;
  StringT Values(ViewT Name) const { return GetValue(Name); }
  // Non-empty Value: the found item (or a new one at the end) becomes
  // Name + separator + Value (raises on a sorted list, as Put does).
  // Empty Value: the found item is deleted.
  void SetValue(ViewT Name, ViewT Value);
  // The text after the item's first separator; "" for a negative index and
  // for an item without separator. Raises for an index past the end.
  StringT GetValueFromIndex(int Index) const;
  StringT ValueFromIndex(int Index) const { return GetValueFromIndex(Index); }
  // Non-empty Value: a negative Index first adds an empty item; the item
  // becomes GetName(Index) + separator + Value. Empty Value: a non-negative
  // Index deletes the item.
  void SetValueFromIndex(int Index, ViewT Value);

  // --- Line text --------------------------------------------------------
  // Every item followed by CR LF, the last one included; "" for no items.
  virtual StringT Text() const;
  // Replaces all items by the lines of Text (CR LF, CR or LF end a line; a
  // final line break adds no empty item; the text ends at its first NUL).
  virtual void SetText(ViewT Text);
  // Text(); kept for callers that ask for the text by this name.
  StringT GetText() const { return Text(); }

  // --- Delimited text ---------------------------------------------------
  // One empty item gives two quote characters. Items holding a character 1..32
  // (unless StrictDelimiter), the quote character or the delimiter are quoted,
  // inner quotes doubled.
  StringT DelimitedText() const;
  // Replaces all items. Quoted items may hold anything; unless StrictDelimiter,
  // characters 1..32 separate items as the delimiter does; a delimiter ending
  // the text adds one empty item.
  void SetDelimitedText(ViewT Value);
  // DelimitedText with "," and '"'; Delimiter and QuoteChar are left as they were.
  StringT CommaText() const;
  // Sets Delimiter to "," and QuoteChar to '"' (they stay so), then the text.
  void SetCommaText(ViewT Value);
  CharT Delimiter() const { return FDelimiter; }
  void SetDelimiter(CharT Value) { FDelimiter = Value; }
  CharT QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(CharT Value) { FQuoteChar = Value; }
  CharT NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(CharT Value) { FNameValueSeparator = Value; }

  // --- Loading and saving -----------------------------------------------
  // Text <- everything from the stream's position to its end. Raises
  // EReadError when the stream fails.
  virtual void LoadFromStream(std::istream& Stream);
  // Writes Text. Raises EWriteError when the stream fails.
  virtual void SaveToStream(std::ostream& Stream) const;
  // Raises EFOpenError when the file cannot be opened.
  virtual void LoadFromFile(ViewT FileName);
  // Creates or replaces the file. Raises EFCreateError when it cannot be created.
  virtual void SaveToFile(ViewT FileName) const;

  // --- Updates ----------------------------------------------------------
  // Nested; a list raises one OnChanging at the outermost BeginUpdate and one
  // OnChange at the matching EndUpdate, and none for the changes between.
  void BeginUpdate();
  void EndUpdate();

 protected:
  // Called with true when the first update opens and false when the last closes.
  virtual void UpdatingChanged(bool Updating);
  bool Updating() const { return FUpdateCount > 0; }
  // Runs F inside BeginUpdate/EndUpdate; EndUpdate also runs when F raises.
  template <class F>
  void InUpdate(F&& f);

  bool FStrictDelimiter = false;
  // Remembers how loaded bytes were encoded so that saving writes them back
  // the same way; only the UTF-16 list's traits use it.
  typename Traits::FileFormat FFileFormat{};

 private:
  StringT BuildDelimited(CharT Delim, CharT Quote) const;

  CharT FDelimiter = CharT(',');
  CharT FQuoteChar = CharT('"');
  CharT FNameValueSeparator = CharT('=');
  int FUpdateCount = 0;
};

// The concrete list: an array of items, optionally kept sorted. Self is the
// final class, the type comparators of CustomSort receive.
template <class Traits, class Base, class Self>
class TStringListT : public Base {
 public:
  using typename Base::CharT;
  using typename Base::StringT;
  using typename Base::ViewT;
  // Negative, zero or positive as item Index1 sorts before, with or after Index2.
  using SortCompare = int (*)(Self& List, int Index1, int Index2);

  // Empty, unsorted, case-insensitive, dupIgnore, no event handlers.
  TStringListT() = default;
  // No events fire while the list goes away.
  ~TStringListT() override = default;

  int Count() const override { return static_cast<int>(FList.size()); }
  StringT Get(int Index) const override;
  TObject* GetObject(int Index) const override;
  // Raises on a sorted list (before the index check).
  void Put(int Index, ViewT S) override;
  void PutObject(int Index, TObject* AObject) override;
  int Capacity() const override { return FCapacity; }
  // A value below Count is taken as Count.
  void SetCapacity(int NewCapacity) override;

  // Unsorted: appends. Sorted: inserts at the Find position; an existing
  // string gives its index (dupIgnore), raises (dupError) or is inserted
  // before the equal items (dupAccept).
  int Add(ViewT S) override { return AddObject(S, nullptr); }
  int AddObject(ViewT S, TObject* AObject) override;
  // Raise on a sorted list (before the index check); Index may be Count.
  void Insert(int Index, ViewT S) override { InsertObject(Index, S, nullptr); }
  void InsertObject(int Index, ViewT S, TObject* AObject) override;
  // Empties the list and frees the array; no events when already empty.
  void Clear() override;
  void Delete(int Index) override;
  // Swaps the two items whether sorted or not.
  void Exchange(int Index1, int Index2) override;
  // Raises on a sorted list before anything changes.
  void Move(int CurIndex, int NewIndex) override;

  int CompareItems(ViewT S1, ViewT S2) const override;
  // Binary search when sorted, linear otherwise.
  int IndexOf(ViewT S) const override;
  // Binary search over the current order. Index receives the position of the
  // match (with dupAccept the first of equal items) or where S would go.
  bool Find(ViewT S, int& Index) const;
  // Sorts by CompareItems; does nothing when the list is marked sorted.
  virtual void Sort();
  // Quick sort (not stable) by Compare; does nothing when the list is marked
  // sorted or holds fewer than two items.
  virtual void CustomSort(SortCompare Compare);

  bool Sorted() const { return FSorted; }
  // Switching on sorts first.
  void SetSorted(bool Value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }
  bool CaseSensitive() const { return FCaseSensitive; }
  // A sorted list is sorted again under the new comparison.
  void SetCaseSensitive(bool Value);

  const TNotifyEvent& OnChange() const { return FOnChange; }
  void SetOnChange(TNotifyEvent Handler) { FOnChange = std::move(Handler); }
  const TNotifyEvent& OnChanging() const { return FOnChanging; }
  void SetOnChanging(TNotifyEvent Handler) { FOnChanging = std::move(Handler); }

 protected:
  // Call OnChange / OnChanging unless an update is open.
  virtual void NotifyChanged();
  virtual void NotifyChanging();
  // Unchecked insertion between the notifications; grows the capacity by 4,
  // 16 above 8, a quarter above 64.
  virtual void InsertItemAt(int Index, ViewT S, TObject* AObject);
  void UpdatingChanged(bool Updating) override;

 private:
  struct Item {
    StringT FString;
    TObject* FObject = nullptr;
  };

  template <class Compare>
  void QuickSort(int L, int R, Compare&& Cmp);
  template <class Compare>
  void SortWith(Compare&& Cmp);
  void SortByItems();
  void CheckIndex(int Index, int Limit) const;
  void CheckNotSorted() const;
  void Reallocate(int NewCapacity);

  std::vector<Item> FList;
  int FCapacity = 0;
  bool FSorted = false;
  TDuplicates FDuplicates = dupIgnore;
  bool FCaseSensitive = false;
  TNotifyEvent FOnChange;
  TNotifyEvent FOnChanging;
};

}  // namespace ov

// ===========================================================================
// Implementation. Instantiated once per string type in ovStringList.cpp and
// ovAnsiStringList.cpp; the public headers declare them extern.
// ===========================================================================

namespace ov::string_list_detail {

// Opens Path for reading and passes the stream to Use. Raises EFOpenError
// naming the file when it cannot be opened or is a folder.
void WithInputFile(const std::string& Path, const std::function<void(std::istream&)>& Use);
// Creates or replaces Path and passes the stream to Use; flushes and raises
// EFCreateError when it cannot be created, EWriteError when writing failed.
void WithOutputFile(const std::string& Path, const std::function<void(std::ostream&)>& Use);
// Everything from the stream's position to its end; EReadError on failure.
std::string ReadRest(std::istream& Stream);
// EWriteError on failure.
void WriteAll(std::ostream& Stream, std::string_view Bytes);

[[noreturn]] void RaiseIndexError(const Char* Format, int Index);
[[noreturn]] void RaiseListError(const Char* Message);

inline unsigned Code(char C) { return static_cast<unsigned char>(C); }
inline unsigned Code(char16_t C) { return C; }

}  // namespace ov::string_list_detail

namespace ov {

// --- TStringsT ---------------------------------------------------------------

template <class T>
TObject* TStringsT<T>::GetObject(int) const {
  return nullptr;
}

template <class T>
void TStringsT<T>::Put(int Index, ViewT S) {
  TObject* obj = GetObject(Index);
  Delete(Index);
  InsertObject(Index, S, obj);
}

template <class T>
void TStringsT<T>::PutObject(int, TObject*) {}

template <class T>
int TStringsT<T>::Capacity() const {
  return Count();
}

template <class T>
void TStringsT<T>::SetCapacity(int) {}

template <class T>
int TStringsT<T>::Add(ViewT S) {
  const int index = Count();
  Insert(index, S);
  return index;
}

template <class T>
int TStringsT<T>::AddObject(ViewT S, TObject* AObject) {
  const int index = Add(S);
  PutObject(index, AObject);
  return index;
}

template <class T>
void TStringsT<T>::AddStrings(const TStringsT& Strings) {
  InUpdate([&] {
    // Counted once, so adding a list to itself doubles it instead of looping.
    const int n = Strings.Count();
    for (int i = 0; i < n; ++i) AddObject(Strings.Get(i), Strings.GetObject(i));
  });
}

template <class T>
void TStringsT<T>::InsertObject(int Index, ViewT S, TObject* AObject) {
  Insert(Index, S);
  PutObject(Index, AObject);
}

template <class T>
void TStringsT<T>::Exchange(int Index1, int Index2) {
  InUpdate([&] {
    const StringT s = Get(Index1);
    TObject* obj = GetObject(Index1);
    Put(Index1, Get(Index2));
    PutObject(Index1, GetObject(Index2));
    Put(Index2, s);
    PutObject(Index2, obj);
  });
}

template <class T>
void TStringsT<T>::Move(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  InUpdate([&] {
    const StringT s = Get(CurIndex);
    TObject* obj = GetObject(CurIndex);
    // Checked before the item is taken out, so a bad target cannot lose it.
    if (NewIndex < 0 || NewIndex >= Count())
      string_list_detail::RaiseIndexError(T::kListIndexError, NewIndex);
    Delete(CurIndex);
    InsertObject(NewIndex, s, obj);
  });
}

template <class T>
void TStringsT<T>::Assign(const TStringsT& Source) {
  // Clearing first would empty both sides.
  if (&Source == this) return;
  InUpdate([&] {
    Clear();
    FDelimiter = Source.FDelimiter;
    FQuoteChar = Source.FQuoteChar;
    FNameValueSeparator = Source.FNameValueSeparator;
    FStrictDelimiter = Source.FStrictDelimiter;
    AddStrings(Source);
  });
}

template <class T>
bool TStringsT<T>::Equals(const TStringsT& Strings) const {
  const int n = Count();
  if (n != Strings.Count()) return false;
  for (int i = 0; i < n; ++i)
    if (Get(i) != Strings.Get(i)) return false;
  return true;
}

template <class T>
bool TStringsT<T>::Equals(const TObject* Obj) const {
  // Anything but a list of our string type is simply unequal.
  const auto* other = dynamic_cast<const TStringsT*>(Obj);
  return other != nullptr && Equals(*other);
}

template <class T>
int TStringsT<T>::CompareItems(ViewT S1, ViewT S2) const {
  return ov::CompareLocale(S1, S2, true);
}

template <class T>
int TStringsT<T>::IndexOf(ViewT S) const {
  const int n = Count();
  for (int i = 0; i < n; ++i)
    if (CompareItems(Get(i), S) == 0) return i;
  return -1;
}

template <class T>
int TStringsT<T>::IndexOfName(ViewT Name) const {
  const int n = Count();
  for (int i = 0; i < n; ++i) {
    const StringT s = Get(i);
    const auto sep = s.find(FNameValueSeparator);
    if (sep != StringT::npos && CompareItems(ViewT(s).substr(0, sep), Name) == 0) return i;
  }
  return -1;
}

template <class T>
int TStringsT<T>::IndexOfObject(const TObject* AObject) const {
  const int n = Count();
  for (int i = 0; i < n; ++i)
    if (GetObject(i) == AObject) return i;
  return -1;
}

template <class T>
auto TStringsT<T>::GetName(int Index) const -> StringT {
  StringT s = Get(Index);
  const auto sep = s.find(FNameValueSeparator);
  if (sep == StringT::npos) return StringT();
  s.resize(sep);
  return s;
}

template <class T>
auto TStringsT<T>::GetValue(ViewT Name) const -> StringT {
  const int index = IndexOfName(Name);
  if (index < 0) return StringT();
  // Cut at the found item's own separator: a name that compares equal may
  // differ in length from Name (ignorable or folded characters).
  const StringT s = Get(index);
  return s.substr(s.find(FNameValueSeparator) + 1);
}

template <class T>
void TStringsT<T>::SetValue(ViewT Name, ViewT Value) {
  int index = IndexOfName(Name);
  if (!Value.empty()) {
    if (index < 0) index = Add(ViewT());
    StringT item(Name);
    item += FNameValueSeparator;
    item += Value;
    Put(index, item);
  } else if (index >= 0) {
    Delete(index);
  }
}

template <class T>
auto TStringsT<T>::GetValueFromIndex(int Index) const -> StringT {
  if (Index < 0) return StringT();
  const StringT s = Get(Index);
  const auto sep = s.find(FNameValueSeparator);
  // An item without separator has no value (not itself less one character).
  if (sep == StringT::npos) return StringT();
  return s.substr(sep + 1);
}

template <class T>
void TStringsT<T>::SetValueFromIndex(int Index, ViewT Value) {
  if (!Value.empty()) {
    if (Index < 0) Index = Add(ViewT());
    StringT item = GetName(Index);
    item += FNameValueSeparator;
    item += Value;
    Put(Index, item);
  } else if (Index >= 0) {
    Delete(Index);
  }
}

template <class T>
auto TStringsT<T>::Text() const -> StringT {
  const int n = Count();
  std::size_t size = 0;
  for (int i = 0; i < n; ++i) size += Get(i).size() + 2;
  StringT result;
  result.reserve(size);
  for (int i = 0; i < n; ++i) {
    result += Get(i);
    result += CharT('\r');
    result += CharT('\n');
  }
  return result;
}

template <class T>
void TStringsT<T>::SetText(ViewT Text) {
  const auto nul = Text.find(CharT(0));
  if (nul != ViewT::npos) Text = Text.substr(0, nul);
  InUpdate([&] {
    Clear();
    std::size_t p = 0;
    const std::size_t n = Text.size();
    while (p < n) {
      const std::size_t start = p;
      while (p < n && Text[p] != CharT('\r') && Text[p] != CharT('\n')) ++p;
      Add(Text.substr(start, p - start));
      if (p < n && Text[p] == CharT('\r')) ++p;
      if (p < n && Text[p] == CharT('\n')) ++p;
    }
  });
}

template <class T>
auto TStringsT<T>::BuildDelimited(CharT Delim, CharT Quote) const -> StringT {
  const int n = Count();
  if (n == 1 && Get(0).empty()) return StringT(2, Quote);
  StringT result;
  for (int i = 0; i < n; ++i) {
    const StringT s = Get(i);
    bool quote = false;
    for (CharT c : s) {
      const unsigned code = string_list_detail::Code(c);
      if ((!FStrictDelimiter && code >= 1 && code <= 32) || c == Quote || c == Delim) {
        quote = true;
        break;
      }
    }
    if (quote) {
      result += Quote;
      for (CharT c : s) {
        if (c == Quote) result += Quote;
        result += c;
      }
      result += Quote;
    } else {
      result += s;
    }
    if (i + 1 < n) result += Delim;
  }
  return result;
}

template <class T>
auto TStringsT<T>::DelimitedText() const -> StringT {
  return BuildDelimited(FDelimiter, FQuoteChar);
}

template <class T>
auto TStringsT<T>::CommaText() const -> StringT {
  return BuildDelimited(CharT(','), CharT('"'));
}

template <class T>
void TStringsT<T>::SetCommaText(ViewT Value) {
  FDelimiter = CharT(',');
  FQuoteChar = CharT('"');
  SetDelimitedText(Value);
}

template <class T>
void TStringsT<T>::SetDelimitedText(ViewT Value) {
  using string_list_detail::Code;
  const auto nul = Value.find(CharT(0));
  if (nul != ViewT::npos) Value = Value.substr(0, nul);
  const std::size_t n = Value.size();
  const bool strict = FStrictDelimiter;
  const CharT delim = FDelimiter;
  const CharT quote = FQuoteChar;
  auto isBlank = [&](std::size_t p) { return !strict && p < n && Code(Value[p]) <= 32; };
  InUpdate([&] {
    Clear();
    std::size_t p = 0;
    while (isBlank(p)) ++p;
    while (p < n) {
      StringT item;
      if (Value[p] == quote) {
        // Up to the closing quote, doubled quotes giving one; an unclosed
        // quote runs to the end of the text.
        ++p;
        for (;;) {
          const auto q = Value.find(quote, p);
          if (q == ViewT::npos) {
            item.append(Value.substr(p));
            p = n;
            break;
          }
          item.append(Value.substr(p, q - p));
          if (q + 1 < n && Value[q + 1] == quote) {
            item += quote;
            p = q + 2;
          } else {
            p = q + 1;
            break;
          }
        }
      } else {
        const std::size_t start = p;
        while (p < n && (strict || Code(Value[p]) > 32) && Value[p] != delim) ++p;
        item.assign(Value.substr(start, p - start));
      }
      Add(item);
      while (isBlank(p)) ++p;
      if (p < n && Value[p] == delim) {
        if (p + 1 == n) Add(ViewT());
        do {
          ++p;
        } while (isBlank(p));
      }
    }
  });
}

template <class T>
void TStringsT<T>::LoadFromStream(std::istream& Stream) {
  const std::string bytes = string_list_detail::ReadRest(Stream);
  InUpdate([&] { SetText(T::Decode(bytes, FFileFormat)); });
}

template <class T>
void TStringsT<T>::SaveToStream(std::ostream& Stream) const {
  string_list_detail::WriteAll(Stream, T::Encode(Text(), FFileFormat));
}

template <class T>
void TStringsT<T>::LoadFromFile(ViewT FileName) {
  string_list_detail::WithInputFile(T::FileNameToPath(FileName),
                                    [&](std::istream& in) { LoadFromStream(in); });
}

template <class T>
void TStringsT<T>::SaveToFile(ViewT FileName) const {
  string_list_detail::WithOutputFile(T::FileNameToPath(FileName),
                                     [&](std::ostream& out) { SaveToStream(out); });
}

template <class T>
void TStringsT<T>::BeginUpdate() {
  if (FUpdateCount == 0) UpdatingChanged(true);
  ++FUpdateCount;
}

template <class T>
void TStringsT<T>::EndUpdate() {
  --FUpdateCount;
  if (FUpdateCount == 0) UpdatingChanged(false);
}

template <class T>
void TStringsT<T>::UpdatingChanged(bool) {}

template <class T>
template <class F>
void TStringsT<T>::InUpdate(F&& f) {
  BeginUpdate();
  try {
    f();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// --- TStringListT ------------------------------------------------------------

template <class T, class B, class S>
void TStringListT<T, B, S>::CheckIndex(int Index, int Limit) const {
  if (Index < 0 || Index >= Limit) string_list_detail::RaiseIndexError(T::kListIndexError, Index);
}

template <class T, class B, class S>
void TStringListT<T, B, S>::CheckNotSorted() const {
  if (FSorted) string_list_detail::RaiseListError(T::kSortedListError);
}

template <class T, class B, class S>
auto TStringListT<T, B, S>::Get(int Index) const -> StringT {
  CheckIndex(Index, Count());
  return FList[Index].FString;
}

template <class T, class B, class S>
TObject* TStringListT<T, B, S>::GetObject(int Index) const {
  CheckIndex(Index, Count());
  return FList[Index].FObject;
}

template <class T, class B, class S>
void TStringListT<T, B, S>::Put(int Index, ViewT Str) {
  CheckNotSorted();
  CheckIndex(Index, Count());
  NotifyChanging();
  FList[Index].FString.assign(Str);
  NotifyChanged();
}

template <class T, class B, class S>
void TStringListT<T, B, S>::PutObject(int Index, TObject* AObject) {
  CheckIndex(Index, Count());
  NotifyChanging();
  FList[Index].FObject = AObject;
  NotifyChanged();
}

template <class T, class B, class S>
void TStringListT<T, B, S>::Reallocate(int NewCapacity) {
  if (static_cast<std::size_t>(NewCapacity) > FList.capacity()) {
    FList.reserve(NewCapacity);
  } else if (static_cast<std::size_t>(NewCapacity) < FList.capacity()) {
    std::vector<Item> smaller;
    smaller.reserve(NewCapacity);
    for (Item& item : FList) smaller.push_back(std::move(item));
    FList.swap(smaller);
  }
  FCapacity = NewCapacity;
}

template <class T, class B, class S>
void TStringListT<T, B, S>::SetCapacity(int NewCapacity) {
  // Never below Count: the items past it would be lost.
  Reallocate(NewCapacity < Count() ? Count() : NewCapacity);
}

template <class T, class B, class S>
int TStringListT<T, B, S>::AddObject(ViewT Str, TObject* AObject) {
  int index = Count();
  if (FSorted && Find(Str, index)) {
    switch (FDuplicates) {
      case dupIgnore:
        return index;
      case dupError:
        string_list_detail::RaiseListError(T::kDuplicateString);
      case dupAccept:
        break;
    }
  }
  InsertItemAt(index, Str, AObject);
  return index;
}

template <class T, class B, class S>
void TStringListT<T, B, S>::InsertObject(int Index, ViewT Str, TObject* AObject) {
  CheckNotSorted();
  CheckIndex(Index, Count() + 1);
  InsertItemAt(Index, Str, AObject);
}

template <class T, class B, class S>
void TStringListT<T, B, S>::InsertItemAt(int Index, ViewT Str, TObject* AObject) {
  NotifyChanging();
  if (Count() == FCapacity) {
    const int delta = FCapacity > 64 ? FCapacity / 4 : FCapacity > 8 ? 16 : 4;
    Reallocate(FCapacity + delta);
  }
  FList.insert(FList.begin() + Index, Item{StringT(Str), AObject});
  NotifyChanged();
}

template <class T, class B, class S>
void TStringListT<T, B, S>::Clear() {
  if (FList.empty()) return;
  NotifyChanging();
  std::vector<Item>().swap(FList);
  FCapacity = 0;
  NotifyChanged();
}

template <class T, class B, class S>
void TStringListT<T, B, S>::Delete(int Index) {
  CheckIndex(Index, Count());
  NotifyChanging();
  FList.erase(FList.begin() + Index);
  NotifyChanged();
}

template <class T, class B, class S>
void TStringListT<T, B, S>::Exchange(int Index1, int Index2) {
  CheckIndex(Index1, Count());
  CheckIndex(Index2, Count());
  NotifyChanging();
  std::swap(FList[Index1], FList[Index2]);
  NotifyChanged();
}

template <class T, class B, class S>
void TStringListT<T, B, S>::Move(int CurIndex, int NewIndex) {
  if (CurIndex != NewIndex) {
    CheckIndex(CurIndex, Count());
    // Refused before the item is taken out; re-inserting it would fail.
    CheckNotSorted();
  }
  B::Move(CurIndex, NewIndex);
}

template <class T, class B, class S>
int TStringListT<T, B, S>::CompareItems(ViewT S1, ViewT S2) const {
  return ov::CompareLocale(S1, S2, !FCaseSensitive);
}

template <class T, class B, class S>
int TStringListT<T, B, S>::IndexOf(ViewT Str) const {
  if (!FSorted) return B::IndexOf(Str);
  int index = -1;
  return Find(Str, index) ? index : -1;
}

template <class T, class B, class S>
bool TStringListT<T, B, S>::Find(ViewT Str, int& Index) const {
  bool found = false;
  int low = 0;
  int high = Count() - 1;
  while (low <= high) {
    const int mid = low + (high - low) / 2;
    const int c = CompareItems(FList[mid].FString, Str);
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      if (c == 0) {
        found = true;
        if (FDuplicates != dupAccept) low = mid;
      }
    }
  }
  Index = low;
  return found;
}

template <class T, class B, class S>
template <class Compare>
void TStringListT<T, B, S>::QuickSort(int L, int R, Compare&& Cmp) {
  while (L < R) {
    int i = L;
    int j = R;
    int p = L + (R - L) / 2;
    do {
      // Bounded, so a comparator that is no strict order cannot walk off the range.
      while (i < R && Cmp(i, p) < 0) ++i;
      while (j > L && Cmp(j, p) > 0) --j;
      if (i <= j) {
        if (i != j) std::swap(FList[i], FList[j]);
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    // Recurse into the smaller part and loop on the larger: the stack stays
    // logarithmic even on adversarial orders.
    if (j - L < R - i) {
      QuickSort(L, j, Cmp);
      L = i;
    } else {
      QuickSort(i, R, Cmp);
      R = j;
    }
  }
}

template <class T, class B, class S>
template <class Compare>
void TStringListT<T, B, S>::SortWith(Compare&& Cmp) {
  NotifyChanging();
  QuickSort(0, Count() - 1, Cmp);
  NotifyChanged();
}

template <class T, class B, class S>
void TStringListT<T, B, S>::Sort() {
  if (FSorted || Count() < 2) return;
  SortByItems();
}

template <class T, class B, class S>
void TStringListT<T, B, S>::SortByItems() {
  SortWith([this](int a, int b) { return CompareItems(FList[a].FString, FList[b].FString); });
}

template <class T, class B, class S>
void TStringListT<T, B, S>::CustomSort(SortCompare Compare) {
  if (FSorted || Count() < 2) return;
  SortWith([this, Compare](int a, int b) { return Compare(static_cast<S&>(*this), a, b); });
}

template <class T, class B, class S>
void TStringListT<T, B, S>::SetSorted(bool Value) {
  if (Value == FSorted) return;
  if (Value) Sort();
  FSorted = Value;
}

template <class T, class B, class S>
void TStringListT<T, B, S>::SetCaseSensitive(bool Value) {
  if (Value == FCaseSensitive) return;
  FCaseSensitive = Value;
  if (FSorted && Count() > 1) SortByItems();
}

template <class T, class B, class S>
void TStringListT<T, B, S>::NotifyChanged() {
  if (!this->Updating() && FOnChange) FOnChange(this);
}

template <class T, class B, class S>
void TStringListT<T, B, S>::NotifyChanging() {
  if (!this->Updating() && FOnChanging) FOnChanging(this);
}

template <class T, class B, class S>
void TStringListT<T, B, S>::UpdatingChanged(bool Updating) {
  if (Updating)
    NotifyChanging();
  else
    NotifyChanged();
}

}  // namespace ov
