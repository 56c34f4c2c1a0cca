/*
 * Keeps registry hives as JSON files and serves them as trees of keys and values. A read goes from
 * the hive's path to a cache that parses the file again when its identity has changed, and walks a
 * shared tree that nobody modifies. A write takes the in-process mutex and then a lock file, reads
 * the hive anew, changes a copy, replaces the file and caches the copy. Names are matched by their
 * folded form but keep the spelling they were created with. A hive that cannot be read or parsed
 * is marked broken, reads as empty and refuses writes.
 */
#include "platform/ovRegistryStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/ovFileSystem.h"

namespace ov::platform {

// --- Values ---------------------------------------------------------------------

namespace {
// The fields the type does not use keep their defaults; the factories below fill in the one that
// counts.
RegValue OfType(RegValueType type) {
  RegValue v;
  v.Type = type;
  return v;
}
}  // namespace

// clang-format off
RegValue RegValue::Sz(std::string text) { RegValue v = OfType(RegValueType::Sz); v.Text = std::move(text); return v; }
RegValue RegValue::ExpandSz(std::string text) { RegValue v = OfType(RegValueType::ExpandSz); v.Text = std::move(text); return v; }
// A DWORD is held in its signed reading, so the pattern 0xFFFFFFFF is the number -1.
RegValue RegValue::Dword(std::int32_t number) { RegValue v = OfType(RegValueType::Dword); v.Number = number; return v; }
RegValue RegValue::Qword(std::int64_t number) { RegValue v = OfType(RegValueType::Qword); v.Number = number; return v; }
// The string is a plain byte container here and may hold NULs and bytes that are no valid text.
RegValue RegValue::Binary(std::string bytes) { RegValue v = OfType(RegValueType::Binary); v.Bytes = std::move(bytes); return v; }
RegValue RegValue::None(std::string bytes) { RegValue v = OfType(RegValueType::None); v.Bytes = std::move(bytes); return v; }
RegValue RegValue::MultiSz(std::vector<std::string> strings) { RegValue v = OfType(RegValueType::MultiSz); v.Strings = std::move(strings); return v; }
// clang-format on

namespace {

using Json = nlohmann::ordered_json;

// Windows allows 512 levels; deeper files are refused rather than recursed into.
constexpr std::size_t kMaxDepth = 512;
// A hive is read whole into memory; a larger file counts as broken.
constexpr off_t kMaxHiveBytes = 64 * 1024 * 1024;

// --- Base64 (standard alphabet, "=" padding) ---------------------------------------

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Joins three bytes into a 24-bit number and cuts it into four digits of 6 bits: "Man" becomes
// "TWFu". The casts to uint8_t keep a byte from 0x80 up from being sign-extended over its
// neighbours.
std::string ToBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                            (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
    out += {kB64[(n >> 18) & 63], kB64[(n >> 12) & 63], kB64[(n >> 6) & 63], kB64[n & 63]};
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left over gives two digits and "==" ("M" becomes "TQ=="), two give three digits and
  // one "=".
  if (rest > 0) {
    std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    out += kB64[(n >> 18) & 63];
    out += kB64[(n >> 12) & 63];
    out += rest == 2 ? kB64[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The inverse of kB64; -1 marks a character outside the alphabet, "=" included, since padding is
// handled by the caller.
int B64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict: anything but whole groups of the alphabet with final padding fails.
std::optional<std::string> FromBase64(std::string_view text) {
  // An empty text passes and gives no bytes, which is how an empty binary value is stored.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int d[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding is accepted only in the third and fourth place of the last group, where it counts
      // as zero bits.
      if (c == '=' && last && k >= 2) {
        d[k] = 0;
        ++pad;
        continue;
      }
      // A digit after padding is refused, as in "TQ=A".
      if (pad > 0) return std::nullopt;
      d[k] = B64Digit(c);
      if (d[k] < 0) return std::nullopt;
    }
    const std::uint32_t n = (std::uint32_t(d[0]) << 18) | (std::uint32_t(d[1]) << 12) |
                            (std::uint32_t(d[2]) << 6) | std::uint32_t(d[3]);
    out += static_cast<char>((n >> 16) & 0xFF);
    // Each "=" takes one byte off the group: "TQ==" yields one byte, a group with a single "="
    // two.
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

// --- The tree -------------------------------------------------------------------

struct ValueEntry {
  // The spelling shown in name lists and written to the file. Look-ups go by Folded, which has to
  // be the fold of exactly this name.
  std::string Name;
  std::string Folded;
  RegValue Value;
};

// Node and KeyEntry contain each other; this works because a vector member may be declared while
// its element type is still incomplete.
struct KeyEntry;

// Vectors keep the order in which entries were added, and with it the order in the file and in the
// name lists. Subkeys are held by value, so copying a node copies its whole subtree, which Mutate
// relies on.
struct Node {
  std::vector<ValueEntry> Values;
  std::vector<KeyEntry> Keys;
};

struct KeyEntry {
  std::string Name;
  std::string Folded;
  Node Child;
};

// A broken tree has an empty Root, so readers may walk it without a check; writers must look at
// Broken first, or they would replace the damaged file with a nearly empty one.
struct HiveTree {
  bool Broken = false;  // unparsable, wrong shape or unreadable
  std::string Problem;  // what is wrong with a broken one, and where
  Node Root;
};

struct Segment {
  std::string Name;
  std::string Folded;
};

std::vector<Segment> SplitKey(std::string_view key, RegistryStore::NameFold fold) {
  std::vector<Segment> out;
  std::size_t start = 0;
  // The comparison includes the size, since start becomes size + 1 after the last part; that is
  // what ends the loop.
  while (start <= key.size()) {
    std::size_t end = key.find('\\', start);
    if (end == std::string_view::npos) end = key.size();
    if (end > start) {
      std::string name(key.substr(start, end - start));
      std::string folded = fold(name);
      out.push_back({std::move(name), std::move(folded)});
    }
    start = end + 1;
  }
  return out;
}

// A linear search that takes the first match. The names within one key must therefore be unique
// under the fold, which the parser and the writers below see to. Returns an iterator into the
// caller's own vector, const or not.
template <typename Entries>
auto FindEntry(Entries& entries, const std::string& folded) -> decltype(entries.begin()) {
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (it->Folded == folded) return it;
  return entries.end();
}

// Follows the first count segments and gives nullptr at the first missing one; a count of 0 gives
// the root. The result points into the vectors of the tree and must not be used after an insertion
// or removal in one of those on its path.
template <typename NodeT>
NodeT* Walk(NodeT& root, const std::vector<Segment>& path, std::size_t count) {
  NodeT* n = &root;
  for (std::size_t i = 0; i < count; ++i) {
    auto it = FindEntry(n->Keys, path[i].Folded);
    if (it == n->Keys.end()) return nullptr;
    n = &it->Child;
  }
  return n;
}

template <typename NodeT>
NodeT* Walk(NodeT& root, const std::vector<Segment>& path) {
  return Walk(root, path, path.size());
}

// Like Walk, but adds the missing keys with the spelling of the path. Keys that exist keep their
// old spelling.
Node& WalkCreate(Node& root, const std::vector<Segment>& path, std::size_t count) {
  Node* n = &root;
  for (std::size_t i = 0; i < count; ++i) {
    auto it = FindEntry(n->Keys, path[i].Folded);
    if (it == n->Keys.end()) {
      // The insertion may move all siblings to new memory, so the pointer to the new node is taken
      // only afterwards.
      n->Keys.push_back(KeyEntry{path[i].Name, path[i].Folded, Node{}});
      n = &n->Keys.back().Child;
    } else {
      n = &it->Child;
    }
  }
  return *n;
}

// --- Reading a hive file ------------------------------------------------------------

// The parser's message without the text it quotes ("; last read: '...'"):
// only the fixed name of what it expected stays.
std::string WithoutText(const std::string& message) {
  // Only these fixed words may follow "; expected " in a message that is kept; anything else could
  // be text of the hive.
  static constexpr std::string_view kExpectable[] = {
      "true literal", "false literal", "null literal", "string literal", "number literal", "'['", "'{'", "']'",
      "'}'", "':'", "','", "end of input", "'[', '{', or a literal"};
  const std::size_t read = message.find("; last read: ");
  if (read == std::string::npos) return message;
  constexpr std::string_view kExpected = "; expected ";
  // Searched from the end, because the quoted text may itself contain "; expected ". For example
  // "invalid literal; last read: 'abc'; expected string literal" becomes "invalid literal;
  // expected string literal".
  const std::size_t expected = message.rfind(kExpected);
  std::string kept = message.substr(0, read);
  if (expected != std::string::npos && expected > read &&
      std::find(std::begin(kExpectable), std::end(kExpectable),
                std::string_view(message).substr(expected + kExpected.size())) != std::end(kExpectable))
    kept += message.substr(expected);
  return kept;
}

// Builds the tree straight from the parser's events, so that the shape is
// checked as it arrives, names that collide under the fold are caught (a DOM
// would silently merge exact duplicates) and nothing is nested deeper than a
// key tree may be.
class HiveBuilder : public nlohmann::json_sax<Json> {
 public:
  // The parser calls one method per token, and a false result stops it. Each method first tries to
  // take the token in the current state of the stack and, when that fails, records why. The root
  // node must outlive the builder, since the frames point into it.
  HiveBuilder(Node& root, RegistryStore::NameFold fold) : FRoot(root), FFold(fold) {}

  bool null() override { return Unexpected("null"); }
  bool boolean(bool) override { return Unexpected("true or false"); }
  // An integer too large for 64 bits arrives here as well, since the parser falls back to floating
  // point for it.
  bool number_float(number_float_t, const string_t&) override { return UnexpectedNumber("number with a fraction"); }
  bool binary(binary_t&) override { return Unexpected("binary data"); }

  // The parser reports negative integers here and all others as unsigned; the range checks below
  // count on that split.
  bool number_integer(number_integer_t v) override { return Integer(false, v, 0) || UnexpectedNumber("number"); }
  bool number_unsigned(number_unsigned_t v) override { return Integer(true, 0, v) || UnexpectedNumber("number"); }
  bool string(string_t& s) override { return TakeString(s) || Unexpected("string"); }
  bool start_object(std::size_t) override { return StartObject() || Unexpected("object"); }
  // Names and texts of a hive stay out of its messages, which may reach
  // users the hive is not meant for: the place says where to look.
  bool key(string_t& k) override { return TakeKey(k) || Unexpected("member"); }
  bool end_object() override { return EndObject() || Unexpected("end of an object"); }
  bool start_array(std::size_t) override { return StartArray() || Unexpected("array"); }
  bool end_array() override { return EndArray() || Unexpected("end of an array"); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ...": the
    // position is told by the caller, from where the parser got to.
    const std::string_view what = e.what();
    // Drops the library's prefix up to the first ": ", and with it the parser's own line and
    // column.
    const std::size_t colon = what.find(": ");
    FRefused = WithoutText(colon == std::string_view::npos ? std::string(what) : std::string(what.substr(colon + 2)));
    return false;
  }

  // True once the root object has been opened and every object and array is closed again.
  bool Complete() const { return FStarted && FStack.empty(); }
  // Why the parser was stopped; empty when it was not.
  const std::string& Refused() const { return FRefused; }
  // How many bytes the parser had read beyond the refused token: it reads one
  // past a number to see where the number ends.
  std::size_t ReadBeyond() const { return FReadBeyond; }

 private:
  // The first reason is kept, so that a precise one set deeper down, such as a repeated name, is
  // not replaced by the general one the callback adds.
  bool Unexpected(const std::string& what) {
    if (FRefused.empty()) FRefused = "unexpected " + what;
    return false;
  }
  bool UnexpectedNumber(const std::string& what) {
    // Must come before Unexpected, which fills FRefused. When a precise reason is already there,
    // the count stays as it was.
    if (FRefused.empty()) FReadBeyond = 1;
    return Unexpected(what);
  }

  // In a "values" object a bare string is a value of type Sz; inside a typed value it is the type
  // or the data; inside an array it is one more string.
  bool TakeString(string_t& s) {
    if (FStack.empty()) return false;
    Frame& f = FStack.back();
    switch (f.Is) {
      case Kind::Values:
        if (f.Want != Expect::Value) return false;
        AddValue(f, RegValue::Sz(std::move(s)));
        return true;
      case Kind::Typed:
        // "type" and "data" may come in either order, so both are only stored here and are judged
        // together when the object closes.
        if (f.Want == Expect::TypeText) {
          f.TypeText = std::move(s);
        } else if (f.Want == Expect::Data) {
          f.Data = DataKind::Text;
          f.DataText = std::move(s);
        } else {
          return false;
        }
        f.Want = Expect::Name;
        return true;
      case Kind::MultiSz:
        // An array frame is pushed only on top of its typed value, so the frame below exists, and
        // that is where the strings are collected.
        FStack[FStack.size() - 2].DataArray.push_back(std::move(s));
        return true;
      default:
        return false;
    }
  }

  // The first object is the root key. Later ones are accepted only where the enclosing frame
  // expects an object, and that expectation decides what kind of frame opens.
  bool StartObject() {
    if (FStack.empty()) {
      if (FStarted) return false;
      FStarted = true;
      return Push(Kind::Key, &FRoot);
    }
    Frame& f = FStack.back();
    // Push may move the stack and leave f dangling, so the target is copied and f.Want is set
    // before each Push.
    Node* node = f.Target;
    switch (f.Want) {
      case Expect::ValuesObject:
        f.Want = Expect::Name;
        return Push(Kind::Values, node);
      case Expect::KeysObject:
        f.Want = Expect::Name;
        return Push(Kind::Keys, node);
      case Expect::Value:
        // Want stays at Value here: the enclosing frame still waits for its value, which EndObject
        // delivers when the typed object closes.
        return Push(Kind::Typed, node);
      case Expect::ChildKey:
        f.Want = Expect::Name;
        // Counts keys below the root, so 512 levels pass and the 513th is refused. EndObject takes
        // the level off again.
        if (++FDepth > kMaxDepth) {
          FRefused = "keys nested deeper than " + std::to_string(kMaxDepth) + " levels";
          return false;
        }
        // This pointer into the vector stays valid while the child is open, because the parent
        // gets its next key only after the child has closed.
        return Push(Kind::Key, &node->Keys.back().Child);
      default:
        return false;
    }
  }

  bool TakeKey(string_t& k) {
    if (FStack.empty()) return false;
    Frame& f = FStack.back();
    if (f.Want != Expect::Name) return false;
    switch (f.Is) {
      case Kind::Key:
        // A key object knows just these two members, spelled exactly so and each at most once;
        // either may be missing.
        if (k == "values" && !f.SeenValues) {
          f.SeenValues = true;
          f.Want = Expect::ValuesObject;
        } else if (k == "keys" && !f.SeenKeys) {
          f.SeenKeys = true;
          f.Want = Expect::KeysObject;
        } else {
          return false;
        }
        return true;
      case Kind::Values:
      case Kind::Keys: {
        std::string folded = FFold(k);
        // The set keeps the check cheap in large keys, where a search through the entries for each
        // name would grow quadratically. With a fold that ignores case, "Path" and "PATH" collide
        // here.
        if (!f.Names.insert(folded).second) {
          FRefused = "a name a second time (names ignore case)";
          return false;
        }
        if (f.Is == Kind::Keys) {
          // A subkey enters the tree at its name and is then filled in place, whereas the name of
          // a value has to wait in the frame until the value is known.
          f.Target->Keys.push_back(KeyEntry{std::move(k), std::move(folded), Node{}});
          f.Want = Expect::ChildKey;
        } else {
          f.PendingName = std::move(k);
          f.PendingFolded = std::move(folded);
          f.Want = Expect::Value;
        }
        return true;
      }
      case Kind::Typed:
        // "type" has a flag of its own, while for "data" the kind serves as one: it is no longer
        // Missing once any data was taken, so a second "data" is refused.
        if (k == "type" && !f.SeenType) {
          f.SeenType = true;
          f.Want = Expect::TypeText;
        } else if (k == "data" && f.Data == DataKind::Missing) {
          f.Want = Expect::Data;
        } else {
          return false;
        }
        return true;
      default:
        return false;
    }
  }

  bool EndObject() {
    if (FStack.empty()) return false;
    // The frame is moved out before the pop because TypedValue still needs its type and data.
    Frame f = std::move(FStack.back());
    FStack.pop_back();
    if (f.Want != Expect::Name) return false;
    // The root was not counted when it opened, so it is not taken off either.
    if (f.Is == Kind::Key && !FStack.empty()) --FDepth;
    if (f.Is != Kind::Typed) return true;
    std::optional<RegValue> v = TypedValue(f);
    if (!v) {
      FRefused = "a value whose type and data do not fit";
      return false;
    }
    if (FStack.empty()) return false;
    // The frame now on top is the "values" object whose pending name this value belongs to.
    AddValue(FStack.back(), std::move(*v));
    return true;
  }

  bool StartArray() {
    if (FStack.empty()) return false;
    Frame& f = FStack.back();
    // An array may stand only as the "data" of a typed value. An array inside an array fails here
    // too, since the frame on top is then a MultiSz.
    if (f.Is != Kind::Typed || f.Want != Expect::Data) return false;
    // Set at the opening bracket, so an empty array counts as data and gives a MultiSz without
    // strings.
    f.Data = DataKind::Array;
    f.Want = Expect::Name;
    return Push(Kind::MultiSz, f.Target);
  }

  bool EndArray() {
    if (FStack.empty() || FStack.back().Is != Kind::MultiSz) return false;
    FStack.pop_back();
    return true;
  }

  enum class Kind { Key, Values, Keys, Typed, MultiSz };
  // What the next token has to be. Name also stands for "nothing open", the only state in which an
  // object may close.
  enum class Expect { Name, ValuesObject, KeysObject, Value, ChildKey, TypeText, Data };
  enum class DataKind { Missing, Text, Signed, Unsigned, Array };

  // The state of one open object or array. Target is the node being filled: a key frame hands its
  // own node on to its "values" and "keys" frames, and a subkey gets a frame with a new target.
  // The remaining fields each serve only some kinds.
  struct Frame {
    Kind Is;
    Node* Target;
    Expect Want = Expect::Name;
    bool SeenValues = false, SeenKeys = false, SeenType = false;
    std::unordered_set<std::string> Names;  // folded names seen in this object
    std::string PendingName, PendingFolded;  // Values: the name awaiting its value
    std::string TypeText;
    DataKind Data = DataKind::Missing;
    std::string DataText;
    std::int64_t DataSigned = 0;
    std::uint64_t DataUnsigned = 0;
    std::vector<std::string> DataArray;
  };

  // Invalidates references to frames, since the stack may grow into new memory. Returns true so
  // that callers can end with it.
  bool Push(Kind kind, Node* target) {
    Frame f;
    f.Is = kind;
    f.Target = target;
    FStack.push_back(std::move(f));
    return true;
  }

  // Uses up the pending name and puts the frame back to waiting for the next one.
  void AddValue(Frame& valuesFrame, RegValue v) {
    valuesFrame.Target->Values.push_back(
        ValueEntry{std::move(valuesFrame.PendingName), std::move(valuesFrame.PendingFolded), std::move(v)});
    valuesFrame.Want = Expect::Name;
  }

  // Accepts -2147483648 to 4294967295, the signed and the unsigned reading of 32 bits together.
  // The signed branch needs no upper limit because it only gets negative numbers.
  static bool FitsDword(bool isUnsigned, std::int64_t s, std::uint64_t u) {
    return isUnsigned ? u <= std::numeric_limits<std::uint32_t>::max()
                      : s >= std::numeric_limits<std::int32_t>::min();
  }

  // The 32-bit pattern: 4294967295 and -1 are the same DWORD.
  static std::int32_t DwordOf(bool isUnsigned, std::int64_t s, std::uint64_t u) {
    return isUnsigned ? static_cast<std::int32_t>(static_cast<std::uint32_t>(u)) : static_cast<std::int32_t>(s);
  }

  bool Integer(bool isUnsigned, std::int64_t s, std::uint64_t u) {
    if (FStack.empty()) return false;
    Frame& f = FStack.back();
    if (f.Is == Kind::Values && f.Want == Expect::Value) {
      // The size of a bare integer picks its type: 4294967295 becomes the DWORD -1, 4294967296 a
      // QWORD. Unsigned numbers beyond the signed range keep their 64-bit pattern, so
      // 18446744073709551615 becomes the QWORD -1.
      AddValue(f, FitsDword(isUnsigned, s, u)
                      ? RegValue::Dword(DwordOf(isUnsigned, s, u))
                      : RegValue::Qword(isUnsigned ? static_cast<std::int64_t>(u) : s));
      return true;
    }
    if (f.Is == Kind::Typed && f.Want == Expect::Data) {
      f.Data = isUnsigned ? DataKind::Unsigned : DataKind::Signed;
      f.DataSigned = s;
      f.DataUnsigned = u;
      f.Want = Expect::Name;
      return true;
    }
    return false;
  }

  // Joins type and data once both are known; any pair that does not fit gives nullopt, as does a
  // missing type, which leaves a text that matches no name. May move the data out of f, so it can
  // be called only once per frame.
  static std::optional<RegValue> TypedValue(Frame& f) {
    const std::string& t = f.TypeText;
    const bool isInt = f.Data == DataKind::Signed || f.Data == DataKind::Unsigned;
    const bool isUnsigned = f.Data == DataKind::Unsigned;
    if (t == "sz" || t == "expand_sz") {
      if (f.Data != DataKind::Text) return std::nullopt;
      return t == "sz" ? RegValue::Sz(std::move(f.DataText)) : RegValue::ExpandSz(std::move(f.DataText));
    }
    if (t == "dword") {
      // A number out of range is refused here, unlike a bare one, which would become a QWORD,
      // because the file names the type outright.
      if (!isInt || !FitsDword(isUnsigned, f.DataSigned, f.DataUnsigned)) return std::nullopt;
      return RegValue::Dword(DwordOf(isUnsigned, f.DataSigned, f.DataUnsigned));
    }
    if (t == "qword") {
      if (!isInt) return std::nullopt;
      return RegValue::Qword(isUnsigned ? static_cast<std::int64_t>(f.DataUnsigned) : f.DataSigned);
    }
    if (t == "binary" || t == "none") {
      // The form ValueToJson writes for a None value without bytes; for "binary" the data is
      // required.
      if (t == "none" && f.Data == DataKind::Missing) return RegValue::None({});
      if (f.Data != DataKind::Text) return std::nullopt;
      std::optional<std::string> bytes = FromBase64(f.DataText);
      if (!bytes) return std::nullopt;
      return t == "binary" ? RegValue::Binary(std::move(*bytes)) : RegValue::None(std::move(*bytes));
    }
    if (t == "multi_sz") {
      if (f.Data != DataKind::Array) return std::nullopt;
      return RegValue::MultiSz(std::move(f.DataArray));
    }
    return std::nullopt;
  }

  Node& FRoot;
  RegistryStore::NameFold FFold;
  std::vector<Frame> FStack;
  // Open keys below the root, compared with kMaxDepth.
  std::size_t FDepth = 0;
  bool FStarted = false;
  std::string FRefused;
  std::size_t FReadBeyond = 0;
};

// Hands the text to the parser byte by byte and leaves behind how far it has
// read, so that a refusal can name its line and column.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // The begin and end iterators share one reached pointer. Only an increment writes it, so it
  // follows the copy the parser advances, however often the iterator is copied.
  TrackingIterator(const char* at, const char** reached) : FAt(at), FReached(reached) {}
  reference operator*() const { return *FAt; }
  TrackingIterator& operator++() {
    *FReached = ++FAt;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const TrackingIterator& o) const { return FAt == o.FAt; }
  bool operator!=(const TrackingIterator& o) const { return FAt != o.FAt; }

 private:
  const char* FAt;
  const char** FReached;
};

// "line L, column C" of the byte before Offset (both counted from 1).
std::string PlaceOf(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const std::size_t lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n');
  const std::size_t column = lineStart == std::string_view::npos ? offset : offset - lineStart - 1;
  return "line " + std::to_string(lines + 1) + ", column " + std::to_string(std::max<std::size_t>(column, 1));
}

std::shared_ptr<HiveTree> ParseHive(const std::string& text, RegistryStore::NameFold fold) {
  auto hive = std::make_shared<HiveTree>();
  // A file that is empty or blank holds no data yet: an empty hive.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return hive;
  // The builder fills hive->Root directly, so a failure can leave it half filled until it is
  // cleared below.
  HiveBuilder builder(hive->Root, fold);
  const char* reached = text.data();
  bool ok = false;
  std::string problem;
  try {
    ok = Json::sax_parse(TrackingIterator(text.data(), &reached), TrackingIterator(text.data() + text.size(), &reached),
                         &builder) &&
         builder.Complete();
    // Without a recorded reason the parser was not stopped by a refusal, which leaves a text that
    // ended too early.
    if (!ok) problem = builder.Refused().empty() ? std::string("the text ends inside a key") : builder.Refused();
  } catch (const std::bad_alloc&) {
    problem = "out of memory";
  } catch (const std::exception& e) {
    // Messages of exceptions go through the same filter, so they quote nothing from the hive
    // either.
    problem = WithoutText(e.what());
  }
  if (!ok) {
    // What was read before the error is dropped: a broken hive reads as empty and not as a part of
    // itself.
    hive->Root = Node{};
    hive->Broken = true;
    // The parser's progress, less the byte it reads past a number, points at the refused token.
    // The minimum keeps the subtraction from wrapping below zero.
    const auto offset = static_cast<std::size_t>(reached - text.data());
    hive->Problem = "does not parse near " + PlaceOf(text, offset - std::min(offset, builder.ReadBeyond())) + ": " +
                    problem;
  }
  return hive;
}

// --- Writing a hive file --------------------------------------------------------------

bool FitsDwordRange(std::int64_t n) {
  // The same range in which the parser reads a bare integer as a DWORD; the two must agree, or a
  // QWORD would change its type between write and read.
  return n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::uint32_t>::max();
}

Json Typed(const char* type, Json data) {
  Json j = Json::object();
  j["type"] = type;
  j["data"] = std::move(data);
  return j;
}

// The inverse of what HiveBuilder accepts. Sz, DWORD and large QWORD values are written bare, the
// others as an object with type and data, so a change here needs its match in TypedValue or
// Integer.
Json ValueToJson(const RegValue& v) {
  switch (v.Type) {
    case RegValueType::Sz:
      return v.Text;
    case RegValueType::ExpandSz:
      return Typed("expand_sz", v.Text);
    case RegValueType::Dword:
      return static_cast<std::int32_t>(v.Number);
    case RegValueType::Qword:
      // A plain integer this small would read back as a DWORD.
      if (FitsDwordRange(v.Number)) return Typed("qword", v.Number);
      return v.Number;
    case RegValueType::Binary:
      return Typed("binary", ToBase64(v.Bytes));
    case RegValueType::MultiSz:
      return Typed("multi_sz", Json(v.Strings));
    case RegValueType::None:
      if (v.Bytes.empty()) return Json{{"type", "none"}};
      return Typed("none", ToBase64(v.Bytes));
  }
  return nullptr;
}

// Names within a key are unique under the fold, so members are appended
// without the ordered object's own look-up, which searches every member added
// before and made a write quadratic in the size of a key.
void Append(Json& object, const std::string& name, Json value) {
  Json::object_t& members = object.get_ref<Json::object_t&>();
  static_cast<Json::object_t::Container&>(members).emplace_back(name, std::move(value));
}

// Empty parts are left out, so a key without values and subkeys is written as {}, which the parser
// accepts as an empty key.
Json NodeToJson(const Node& n) {
  Json j = Json::object();
  if (!n.Values.empty()) {
    Json values = Json::object();
    for (const ValueEntry& e : n.Values) Append(values, e.Name, ValueToJson(e.Value));
    Append(j, "values", std::move(values));
  }
  if (!n.Keys.empty()) {
    Json keys = Json::object();
    for (const KeyEntry& e : n.Keys) Append(keys, e.Name, NodeToJson(e.Child));
    Append(j, "keys", std::move(keys));
  }
  return j;
}

std::string SerializeHive(const Node& root) {
  // Bytes that are not valid UTF-8 are written as the replacement character U+FFFD; with the
  // library's default handler they would raise an exception in the middle of a write.
  return NodeToJson(root).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// --- Files ------------------------------------------------------------------------

struct FileId {
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = 0;
  timespec MTime{};
  timespec CTime{};

  static FileId Of(const struct stat& st) {
    return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }
  bool operator==(const FileId& o) const {
    return Dev == o.Dev && Ino == o.Ino && Size == o.Size && MTime.tv_sec == o.MTime.tv_sec &&
           MTime.tv_nsec == o.MTime.tv_nsec && CTime.tv_sec == o.CTime.tv_sec && CTime.tv_nsec == o.CTime.tv_nsec;
  }
};

// Owns a descriptor and closes it on every way out; copying is barred, since two owners would
// close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : FFd(fd) {}
  ~Fd() {
    if (FFd >= 0) ::close(FFd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  int Release() { return std::exchange(FFd, -1); }

 private:
  int FFd;
};

// An unset variable and an empty one give the same answer, so callers need only test for empty.
std::string EnvOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string JoinPath(std::string folder, std::string_view file) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + std::string(file);
}

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".", so there is always a folder to look at.
std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Climbs until a folder exists and creates the rest on the way back. The path itself may be a link
// to a folder, since stat follows links.
bool MakeFolders(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) return false;
  const std::string parent = ParentFolder(folder);
  // "/" and "." are their own parents; the comparison stops the recursion there.
  if (parent != folder && !MakeFolders(parent)) return false;
  // EEXIST means that someone else created the folder since the stat, which is just as good.
  return ::mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST;
}

// The size only reserves memory. The file may grow while it is read, so the limit is checked again
// after each piece.
bool ReadAll(int fd, off_t size, std::string& out) {
  out.clear();
  out.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > static_cast<std::size_t>(kMaxHiveBytes)) return false;
  }
}

// One immutable tree shared by all callers that find no file; the static is initialised once, even
// with several threads.
const std::shared_ptr<const HiveTree>& EmptyHive() {
  static const std::shared_ptr<const HiveTree> empty = std::make_shared<const HiveTree>();
  return empty;
}

std::shared_ptr<const HiveTree> BrokenHive(std::string problem) {
  auto h = std::make_shared<HiveTree>();
  h->Broken = true;
  h->Problem = std::move(problem);
  return h;
}

// Hive is never null: a missing file gives the empty tree and an unreadable one a broken tree.
struct Loaded {
  std::shared_ptr<const HiveTree> Hive;
  std::optional<FileId> Id;  // none when the file is missing or unreadable
};

// Tells standard error once for each state of a broken hive file (its
// identity and the problem), however often it is read meanwhile: the hive
// reads as empty and takes no writes, which nobody would notice otherwise.
void SayBroken(const std::string& path, const std::string& problem) {
  struct stat st {};
  std::optional<FileId> id;
  if (::stat(path.c_str(), &st) == 0) id = FileId::Of(st);
  static std::mutex mutex;
  static std::unordered_map<std::string, std::pair<std::optional<FileId>, std::string>> said;
  {
    std::lock_guard lock(mutex);
    auto [it, added] = said.try_emplace(path, id, problem);
    if (!added) {
      // The same file with the same problem stays silent. A changed file or another problem is
      // remembered and told again.
      if (it->second.first == id && it->second.second == problem) return;
      it->second = {id, problem};
    }
  }
  std::fprintf(stderr, "Registry hive %s %s; it reads as empty and takes no writes until it is mended\n",
               path.c_str(), problem.c_str());
}

Loaded LoadFileAsIs(const std::string& path, RegistryStore::NameFold fold) {
  // Without waiting: a FIFO at the hive's name would hold the open until a
  // writer came, and no stop signal ends that wait.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.Valid()) {
    // A missing file or folder is an empty hive and not a broken one, so the first write can
    // create it.
    if (errno == ENOENT || errno == ENOTDIR) return {EmptyHive(), std::nullopt};
    return {BrokenHive(std::string("cannot be opened: ") + std::strerror(errno)), std::nullopt};
  }
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return {BrokenHive(std::string("cannot be read: ") + std::strerror(errno)), std::nullopt};
  if (!S_ISREG(st.st_mode)) return {BrokenHive("is not a regular file"), std::nullopt};
  // kMaxHiveBytes >> 20 turns bytes into MiB, 64 with the present limit.
  if (st.st_size > kMaxHiveBytes)
    return {BrokenHive("is larger than " + std::to_string(kMaxHiveBytes >> 20) + " MiB"), std::nullopt};
  std::string text;
  if (!ReadAll(fd.Get(), st.st_size, text)) return {BrokenHive("cannot be read whole"), std::nullopt};
  // A file that was read but does not parse has an identity too, so its broken tree is cached
  // until the file changes. The failures above have none and are tried again at each read.
  return {ParseHive(text, fold), FileId::Of(st)};
}

// Reads and parses the file as it is now; identity and contents come from the
// same open file, so a rename in between cannot pair old contents with a new id.
Loaded LoadFile(const std::string& path, RegistryStore::NameFold fold) {
  Loaded loaded = LoadFileAsIs(path, fold);
  if (loaded.Hive->Broken) SayBroken(path, loaded.Hive->Problem);
  return loaded;
}

// Looks only at the first segment, so it covers the "Console" key of the current user and
// everything below it. The writing methods report success for such keys without storing anything.
bool IsConsoleKey(RegHive hive, const std::vector<Segment>& path, RegistryStore::NameFold fold) {
  return hive == RegHive::CurrentUser && !path.empty() && path.front().Folded == fold("Console");
}

// Compares whole segments, so A is a prefix of A\B but not of AB. A path is also a prefix of
// itself, which makes RenameKey refuse a new name that differs only in what the fold ignores.
bool StartsWith(const std::vector<Segment>& path, const std::vector<Segment>& prefix) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (path[i].Folded != prefix[i].Folded) return false;
  return true;
}

// The cache of parsed hives and the writers' mutex of one store.
class HiveCache {
 public:
  explicit HiveCache(RegistryStore::NameFold fold) : FFold(fold) {}

  // The result is shared and const: a caller may go on reading its tree after a newer one has
  // replaced it in the cache. A file that cannot be found is not looked up but goes to LoadFile.
  std::shared_ptr<const HiveTree> Get(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      const FileId id = FileId::Of(st);
      std::lock_guard lock(FMutex);
      auto it = FEntries.find(path);
      if (it != FEntries.end() && it->second.Id == id) return it->second.Hive;
    }
    // Runs without the lock, so a slow file does not hold up readers of other hives. Two threads
    // may then parse the same file, and the later Put stays.
    Loaded loaded = LoadFile(path, FFold);
    // Without an identity there is nothing to compare later, so such results are not cached.
    if (loaded.Id) Put(path, *loaded.Id, loaded.Hive);
    return loaded.Hive;
  }

  void Put(const std::string& path, const FileId& id, std::shared_ptr<const HiveTree> hive) {
    std::lock_guard lock(FMutex);
    FEntries[path] = Entry{id, std::move(hive)};
  }

  std::mutex& WriteMutex() { return FWriteMutex; }

 private:
  struct Entry {
    FileId Id;
    std::shared_ptr<const HiveTree> Hive;
  };
  RegistryStore::NameFold FFold;
  // Guards FEntries only and is held briefly; writers queue on FWriteMutex, so reads from the
  // cache go on during a write.
  std::mutex FMutex;
  std::unordered_map<std::string, Entry> FEntries;
  std::mutex FWriteMutex;
};

// Guards the map inside CacheFor; each cache has its own locks for its contents.
std::mutex gCachesMutex;

// One cache per fold: trees hold folded names, so stores that fold alike share.
HiveCache& CacheFor(RegistryStore::NameFold fold) {
  static std::unordered_map<RegistryStore::NameFold, std::unique_ptr<HiveCache>> caches;
  std::lock_guard lock(gCachesMutex);
  auto& c = caches[fold];
  if (!c) c = std::make_unique<HiveCache>(fold);
  // The reference stays good after the lock is released: entries are not removed, and the
  // unique_ptr keeps the cache in place when the map grows.
  return *c;
}

// Writes Root to Path; the old file stays intact on every failure.
std::optional<FileId> ReplaceFile(const std::string& path, const Node& root) {
  if (!ReplaceFileContents(path, SerializeHive(root))) return std::nullopt;
  struct stat st {};
  // Taken while the caller still holds the write locks, so that the new tree can be cached under
  // the identity of the file just written and the next read need not parse it.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId::Of(st);
}

template <typename R>
struct Change {
  // False leaves the file alone. Result is returned then, and also after a successful write.
  bool Changed;
  R Result;
};

// Runs Fn on a fresh copy of the hive under both locks and stores the result
// when Fn changed it. Failed is the result of every failure.
template <typename R, typename F>
R Mutate(HiveCache& cache, RegistryStore::NameFold fold, RegHive hive, R failed, F&& fn) {
  const std::string path = RegHiveFile(hive);
  // The user's hive has no path when no home folder can be found; writes then fail, while reads
  // see an empty hive.
  if (path.empty()) return failed;
  std::lock_guard inProcess(cache.WriteMutex());
  if (!MakeFolders(ParentFolder(path))) return failed;
  // A separate file is locked because a lock belongs to the opened file and not to its name: one
  // on the hive itself would stay with the old file once a new one takes its place.
  Fd lockFd(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
  struct stat lockSt {};
  if (!lockFd.Valid() || ::fstat(lockFd.Get(), &lockSt) != 0 || !S_ISREG(lockSt.st_mode)) return failed;
  // Waits until the other writer is done; only an interruption by a signal repeats the call.
  while (::flock(lockFd.Get(), LOCK_EX) != 0)
    if (errno != EINTR) return failed;
  // Released by closing lockFd.

  // Always from disk: another process may have written since the cache was filled.
  Loaded loaded = LoadFile(path, fold);
  // Writing now would replace a file that somebody may still mend with one that holds just the new
  // change.
  if (loaded.Hive->Broken) return failed;
  // A deep copy, since the loaded tree is const. It becomes visible to readers only through Put,
  // after the file has been written.
  auto copy = std::make_shared<HiveTree>(*loaded.Hive);
  Change<R> change = fn(copy->Root);
  if (!change.Changed) return change.Result;
  std::optional<FileId> id = ReplaceFile(path, copy->Root);
  if (!id) return failed;
  cache.Put(path, *id, std::move(copy));
  return change.Result;
}

}  // namespace

// --- Hive files -----------------------------------------------------------------------

std::string RegHiveFile(RegHive hive) {
  // With ORVENREG set, all five hives lie in that folder. The variable is read at each call, so a
  // change takes effect with the next access.
  const std::string folder = EnvOr("ORVENREG");
  const std::string machineFolder = folder.empty() ? std::string("/etc/orven/registry/") : folder;
  switch (hive) {
    case RegHive::LocalMachine:
      return JoinPath(machineFolder, "machine.json");
    case RegHive::ClassesRoot:
      return JoinPath(machineFolder, "classes.json");
    case RegHive::Users:
      return JoinPath(machineFolder, "users.json");
    case RegHive::CurrentConfig:
      return JoinPath(machineFolder, "config.json");
    case RegHive::CurrentUser:
      break;
  }
  if (!folder.empty()) return JoinPath(folder, "user.json");
  std::string config = EnvOr("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is to be ignored.
  if (config.empty() || config.front() != '/') {
    std::string home = EnvOr("HOME");
    // Without HOME the folder comes from the user database. If that fails too, the empty path
    // tells the callers that there is no such hive.
    if (home.empty()) {
      passwd pw{};
      passwd* found = nullptr;
      char buf[4096];
      if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_dir) home = pw.pw_dir;
    }
    if (home.empty()) return {};
    config = JoinPath(home, ".config");
  }
  // With HOME=/home/u and no XDG_CONFIG_HOME this gives /home/u/.config/orven/registry/user.json.
  return JoinPath(config, "orven/registry/user.json");
}

// --- The store --------------------------------------------------------------------------

RegistryStore::RegistryStore(NameFold fold) : FFold(fold) {}

namespace {

// Callers must keep the returned pointer for as long as they use nodes of the tree; it is what
// keeps a replaced tree alive.
std::shared_ptr<const HiveTree> Current(RegistryStore::NameFold fold, RegHive hive) {
  const std::string path = RegHiveFile(hive);
  if (path.empty()) return EmptyHive();
  return CacheFor(fold).Get(path);
}

template <typename Entries>
std::vector<std::string> NamesOf(const Entries& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.Name);
  return out;
}

}  // namespace

// An empty key names the root, which exists even when the hive has no file.
bool RegistryStore::KeyExists(RegHive hive, std::string_view key) const {
  const auto h = Current(FFold, hive);
  return Walk(h->Root, SplitKey(key, FFold)) != nullptr;
}

std::optional<RegValue> RegistryStore::ReadValue(RegHive hive, std::string_view key, std::string_view name) const {
  const auto h = Current(FFold, hive);
  const Node* n = Walk(h->Root, SplitKey(key, FFold));
  if (!n) return std::nullopt;
  auto it = FindEntry(n->Values, FFold(name));
  if (it == n->Values.end()) return std::nullopt;
  // Returns a copy, so the value outlives the tree it came from.
  return it->Value;
}

// nullopt means that the key is missing; a key without values gives an empty list. SubKeyNames
// makes the same distinction.
std::optional<std::vector<std::string>> RegistryStore::ValueNames(RegHive hive, std::string_view key) const {
  const auto h = Current(FFold, hive);
  const Node* n = Walk(h->Root, SplitKey(key, FFold));
  if (!n) return std::nullopt;
  return NamesOf(n->Values);
}

std::optional<std::vector<std::string>> RegistryStore::SubKeyNames(RegHive hive, std::string_view key) const {
  const auto h = Current(FFold, hive);
  const Node* n = Walk(h->Root, SplitKey(key, FFold));
  if (!n) return std::nullopt;
  return NamesOf(n->Keys);
}

std::optional<std::string> RegistryStore::Problem(RegHive hive) const {
  const std::string path = RegHiveFile(hive);
  if (path.empty()) return std::nullopt;
  // Reads the file anew instead of asking the cache, and takes the variant that writes nothing to
  // standard error, since the caller gets the text.
  Loaded loaded = LoadFileAsIs(path, FFold);
  if (loaded.Hive->Broken) return path + " " + loaded.Hive->Problem;
  // The parsed tree is kept, so a check of an intact file spares the next read the work.
  if (loaded.Id) CacheFor(FFold).Put(path, *loaded.Id, loaded.Hive);
  return std::nullopt;
}

// Creates missing parents as well. A key that already exists is a success too and leaves the file
// untouched.
bool RegistryStore::CreateKey(RegHive hive, std::string_view key) {
  const auto path = SplitKey(key, FFold);
  if (IsConsoleKey(hive, path, FFold)) return true;
  return Mutate(CacheFor(FFold), FFold, hive, false, [&](Node& root) {
    const bool exists = Walk(root, path) != nullptr;
    if (!exists) WalkCreate(root, path, path.size());
    return Change<bool>{!exists, true};
  });
}

bool RegistryStore::WriteValue(RegHive hive, std::string_view key, std::string_view name, const RegValue& value) {
  const auto path = SplitKey(key, FFold);
  if (IsConsoleKey(hive, path, FFold)) return true;
  std::string folded = FFold(name);
  return Mutate(CacheFor(FFold), FFold, hive, false, [&](Node& root) {
    // Creates the key and its parents if needed, so no CreateKey has to come first.
    Node& n = WalkCreate(root, path, path.size());
    auto it = FindEntry(n.Values, folded);
    if (it == n.Values.end())
      n.Values.push_back(ValueEntry{std::string(name), folded, value});
    else
      it->Value = value;
    return Change<bool>{true, true};
  });
}

// Tells a missing key from a missing value, and neither writes the file. Failed covers a hive
// without a path, a broken one, and a lock or write that did not succeed.
RegDeleteResult RegistryStore::DeleteValue(RegHive hive, std::string_view key, std::string_view name) {
  const auto path = SplitKey(key, FFold);
  if (IsConsoleKey(hive, path, FFold)) return RegDeleteResult::Deleted;
  const std::string folded = FFold(name);
  return Mutate(CacheFor(FFold), FFold, hive, RegDeleteResult::Failed, [&](Node& root) {
    Node* n = Walk(root, path);
    if (!n) return Change<RegDeleteResult>{false, RegDeleteResult::KeyMissing};
    auto it = FindEntry(n->Values, folded);
    if (it == n->Values.end()) return Change<RegDeleteResult>{false, RegDeleteResult::ValueMissing};
    n->Values.erase(it);
    return Change<RegDeleteResult>{true, RegDeleteResult::Deleted};
  });
}

bool RegistryStore::DeleteKey(RegHive hive, std::string_view key) {
  const auto path = SplitKey(key, FFold);
  // An empty path names the root: never wipe a whole hive.
  if (path.empty()) return false;
  if (IsConsoleKey(hive, path, FFold)) return true;
  return Mutate(CacheFor(FFold), FFold, hive, false, [&](Node& root) {
    // The path is not empty here, so size() - 1 cannot wrap. For a key at the top level the parent
    // is the root.
    Node* parent = Walk(root, path, path.size() - 1);
    if (!parent) return Change<bool>{false, false};
    auto it = FindEntry(parent->Keys, path.back().Folded);
    if (it == parent->Keys.end()) return Change<bool>{false, false};
    // Takes the key with all its values and subkeys, because the entry owns its subtree.
    parent->Keys.erase(it);
    return Change<bool>{true, true};
  });
}

bool RegistryStore::RenameKey(RegHive hive, std::string_view oldKey, std::string_view newKey) {
  const auto from = SplitKey(oldKey, FFold);
  const auto to = SplitKey(newKey, FFold);
  if (from.empty() || to.empty()) return false;
  const bool fromConsole = IsConsoleKey(hive, from, FFold);
  const bool toConsole = IsConsoleKey(hive, to, FFold);
  // Nothing is stored under "Console", so a rename within it counts as done, while one across its
  // border has nothing to move or nowhere to put it and fails.
  if (fromConsole || toConsole) return fromConsole && toConsole;
  // A key moved into its own subtree would vanish with it.
  if (StartsWith(to, from)) return false;
  return Mutate(CacheFor(FFold), FFold, hive, false, [&](Node& root) {
    // A missing source or an existing target is a failed rename, not a silent no-op.
    if (!Walk(root, from) || Walk(root, to)) return Change<bool>{false, false};
    // Not null, since the whole source path was just found.
    Node* parent = Walk(root, from, from.size() - 1);
    auto it = FindEntry(parent->Keys, from.back().Folded);
    // The subtree is moved out before the erase destroys its entry. The target is looked up only
    // after that, because the erase shifts the siblings and would make an earlier pointer stale.
    Node moved = std::move(it->Child);
    parent->Keys.erase(it);
    // Missing parents of the target are created: moving A\B to C\D adds C when needed and leaves A
    // in place, even if it is now empty.
    Node& target = WalkCreate(root, to, to.size() - 1);
    target.Keys.push_back(KeyEntry{to.back().Name, to.back().Folded, std::move(moved)});
    return Change<bool>{true, true};
  });
}

}  // namespace ov::platform
