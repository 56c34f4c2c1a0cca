// An ordered list of (text key, object) pairs with hashed lookup by key,
// optional ownership of the objects, a lookup of the first key that is about
// equal to a given one, and sorting by seven fixed orders.
//
// Keys match without regard to case, folded as UpperCaseStr folds them; the
// first matching entry in list order is the one found. Entries keep their
// insertion order until a sort, and the same key may occur more than once.
//
// Threads: no lock; one thread at a time per list, its owner guards every call,
// reads included (lookups may rebuild the hash index).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/text/ovStringList.h"
#include "base/text/ovText.h"

enum class TSORT_TYPE {
  NUMBER,                     // numeric value (numbers first, then the other keys)
  ALPHA_NUM,                  // UTF-16 code units, a prefix first
  ALPHA_NUM_TRIM,             // the same after the toolbox trim
  ALPHA_NUM_UPPER,            // the same after upper-casing a to z
  ALPHA_NUM_DESC,             // ALPHA_NUM, descending
  ALPHA_NUM_TRIM_UPPER_DESC,  // trim, a to z upper-cased, descending
  DATE,                       // the keys read as dates
};

namespace ov {

// Hash and equality of keys under the UpperCaseStr fold, usable with a
// StringView without building a folded copy.
struct FoldedKeyHash {
  using is_transparent = void;
  std::size_t operator()(StringView Key) const noexcept;
};
struct FoldedKeyEqual {
  using is_transparent = void;
  bool operator()(StringView A, StringView B) const noexcept;
};

}  // namespace ov

class TovObjectHashList : public TObject {
 public:
  // An empty list that does not own its objects.
  TovObjectHashList();
  // An empty list that owns its objects when AOwnObjects is true.
  explicit TovObjectHashList(bool AOwnObjects);
  // Frees the owned objects as Clear does.
  ~TovObjectHashList() override;
  TovObjectHashList(const TovObjectHashList&) = delete;
  TovObjectHashList& operator=(const TovObjectHashList&) = delete;

  // When true, the list frees (deletes) the non-null object of every entry it
  // removes: Remove, Clear, the destructor and Put with DestroyInstance. May be
  // changed at any time. An object must not sit in an owning list twice.
  bool FOwnObjects = false;

  // Appends (Key, Value), also when Key is already there. With DestroyInstance
  // the first entry with Key is removed first (its object freed when owned,
  // unless it is Value itself).
  void Put(StringView Key, TObject* Value, bool DestroyInstance);
  // Object of the first entry with Key; null when none (or when its object is null).
  TObject* Get(StringView Key) const;
  // An entry with Key exists (its object may be null).
  bool Contains(StringView Key) const;
  // Contains(Key) and Get(Key) is not null.
  bool IsValueNotNil(StringView Key) const;
  // Removes the first entry with Key, freeing its object when owned. True when
  // an entry was removed, false (nothing changed) when none matched.
  bool Remove(StringView Key);
  // Removes every entry, last to first, freeing owned objects; returns how
  // many there were.
  std::int32_t Clear();

  // Object of the first entry, in list order, whose key is at least MaxDistance
  // percent similar to Key (TovMath::GetDamerauLevenshteinAccuracy). With
  // TrimBefore both keys get the toolbox trim, with IgnoreCase only a to z are
  // upper-cased (so "äbc" and "ÄBC" stay apart). RealDistance receives the
  // accuracy of the last entry compared; unchanged on an empty list. Null when
  // no entry is close enough. Visits every entry: not hashed.
  TObject* GetFirstAboutDistance(StringView Key, bool TrimBefore, bool IgnoreCase, double MaxDistance,
                                 double& RealDistance) const;

  // Sorts the entries by their keys; equal keys keep their order. False, and
  // nothing changes, for a SortType outside the enumeration.
  // NUMBER reads keys with the decimal separator of ov::FormatSettings::Process
  // (sign, digits, one separator, exponent; no thousands separators); keys
  // that are no number follow the numbers. DATE reads keys in the field order
  // of its short date format, parted by its date separator (day, month and
  // year, or day and month of the current year; two-digit years within 50
  // years of today); raises EConvertError("'<key>' is not a valid date") for
  // the first key that is none, before anything moves.
  bool SortW(TSORT_TYPE SortType);

  // The list in order. Strings and Objects raise EStringListError
  // "List index out of bounds (%d)" for an index outside 0..Count-1.
  std::int32_t Count() const { return static_cast<std::int32_t>(FEntries.size()); }
  const String& Strings(std::int32_t Index) const;
  TObject* Objects(std::int32_t Index) const;

 private:
  struct Entry {
    String Key;
    TObject* Object = nullptr;
  };

  // Index of the first entry with Key, -1 when none.
  std::int32_t IndexOfKey(StringView Key) const;
  void CheckIndex(std::int32_t Index) const;
  // Takes entry Index out and frees its object when owned and not KeepAlive.
  void RemoveAt(std::int32_t Index, const TObject* KeepAlive);
  void FreeObject(TObject* Object) const;

  std::vector<Entry> FEntries;
  // First entry per folded key; rebuilt on demand after removals and sorts.
  mutable std::unordered_map<String, std::int32_t, ov::FoldedKeyHash, ov::FoldedKeyEqual> FIndex;
  mutable bool FIndexValid = true;
};
