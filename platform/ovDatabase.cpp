/*
 * Holds what the SQLite and PostgreSQL drivers share, so that callers work with one connection
 * type. A connection string is split into entries, followed through a data-link file if it names
 * one, and checked into DbSettings, from which Open picks the driver. Named parameters are found
 * by one scanner that steps over literals and comments; TranslateParameters numbers them and
 * BindOrder lines the values up with those numbers. Waits on sockets go through WaitForSocket,
 * which obeys both its own deadline and a process-wide cut that a signal handler may set.
 * DbTransaction ties a transaction to a scope and rolls back whatever was not committed.
 */
#include "platform/ovDatabase.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "platform/ovPostgresDriver.h"
#include "platform/ovSqliteDriver.h"

namespace ov::platform {

namespace {

// Folds A to Z alone and ignores the locale, so keys and names compare the same on every machine;
// bytes of UTF-8 sequences pass unchanged.
char AsciiLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimBlanks(std::string_view s) noexcept {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// --- Connection strings ---

struct Entry {
  std::string Key;  // lower case, blanks around removed
  std::string Value;
};

// Splits key=value pairs at semicolons, keeping their order and any duplicates. A value in quotes
// may hold semicolons and outer blanks, and a doubled quote stands for one:
// Password="a;b""c";Port=5432 gives password a;b"c and port 5432. An unterminated quote takes the
// rest of the string as its value.
std::vector<Entry> SplitEntries(std::string_view s) {
  std::vector<Entry> entries;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    while (i < n && (IsBlank(s[i]) || s[i] == ';')) ++i;
    if (i >= n) break;
    std::size_t eq = i;
    while (eq < n && s[eq] != '=' && s[eq] != ';') ++eq;
    if (eq >= n || s[eq] == ';') {  // a word without "=" carries nothing
      i = eq;
      continue;
    }
    Entry e;
    for (char c : TrimBlanks(s.substr(i, eq - i))) e.Key += AsciiLower(c);
    i = eq + 1;
    while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i < n && (s[i] == '"' || s[i] == '\'')) {
      // Either quote character may open the value, and only the same one closes it, so the other
      // kind needs no doubling. Text between the closing quote and the next semicolon is dropped.
      const char quote = s[i++];
      while (i < n) {
        if (s[i] == quote) {
          if (i + 1 < n && s[i + 1] == quote) {
            e.Value += quote;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        e.Value += s[i++];
      }
      while (i < n && s[i] != ';') ++i;
    } else {
      const std::size_t start = i;
      while (i < n && s[i] != ';') ++i;
      e.Value = std::string(TrimBlanks(s.substr(start, i - start)));
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// The key must be given in lower case, as SplitEntries stores it. The result points into Entries
// and lives only as long as they do; null means the key is absent, which differs from present but
// empty.
const std::string* Find(const std::vector<Entry>& entries, std::string_view key) {
  const std::string* found = nullptr;
  for (const Entry& e : entries)
    if (e.Key == key) found = &e.Value;  // the last one counts
  return found;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// An absolute file or an empty folder leaves the file's own path, apart from the slashes.
// Backslashes are turned first, so that db\main.sqlite under data becomes data/db/main.sqlite.
std::string JoinPath(std::string_view folder, std::string_view file) {
  std::string path(file);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path.front() == '/' || folder.empty()) return path;
  std::string joined(folder);
  std::replace(joined.begin(), joined.end(), '\\', '/');
  if (joined.back() != '/') joined += '/';
  return joined + path;
}

// Takes code points up to 0x10FFFF that are no surrogates; Utf16LeToUtf8 sees to both. As an
// example, 0x20AC falls in the three-byte range and gives E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Joins surrogate pairs and puts U+FFFD in place of a half without its partner; an odd last byte
// is dropped. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
std::string Utf16LeToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    std::uint32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const std::uint32_t lo = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        // Steps over the low half; the loop itself steps over the high one.
        i += 2;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    AppendUtf8(out, u);
  }
  return out;
}

// A provider in the entries wins, and a file name beside it is ignored. Without one, the data-link
// file is read and parsed by a second call with depth 1, which refuses a further link, so files
// that point to each other cannot recurse forever. That call gets the folder of the link file as
// its base, so a relative database path inside it counts from there.
DbSettings ParseEntries(const std::vector<Entry>& entries, std::string_view baseFolder, int depth) {
  // A NUL ends the text at the C boundary (libpq, sqlite3_open, open), so
  // another file, host or password than the one written would be used.
  for (const Entry& e : entries)
    if (e.Key.find('\0') != std::string::npos || e.Value.find('\0') != std::string::npos)
      throw DbError("the connection string holds a NUL character");
  const std::string* provider = Find(entries, "provider");
  if (provider == nullptr || TrimBlanks(*provider).empty()) {
    const std::string* file = Find(entries, "file name");
    if (file == nullptr || file->empty())
      throw DbError("the connection string names no provider (Provider=SQLite or Provider=PostgreSQL)");
    if (depth > 0) throw DbError("the data-link file " + *file + " points to another data-link file");
    const std::string path = JoinPath(baseFolder, *file);
    return ParseEntries(SplitEntries(ReadDataLinkFile(path)), FolderOf(path), depth + 1);
  }
  DbSettings settings;
  std::string name;
  for (char c : TrimBlanks(*provider)) name += AsciiLower(c);
  if (name == "sqlite") {
    settings.Engine = DbEngine::SQLite;
  } else if (name == "postgresql") {
    settings.Engine = DbEngine::PostgreSQL;
  } else {
    throw DbError("unsupported database provider \"" + *provider + "\" (SQLite and PostgreSQL are supported)");
  }
  // An absent key leaves the field as DbSettings sets it up, while a key with an empty value
  // overwrites it with empty text.
  auto take = [&](std::string_view key, std::string& field) {
    if (const std::string* v = Find(entries, key)) field = *v;
  };
  take("data source", settings.DataSource);
  take("port", settings.Port);
  take("initial catalog", settings.Database);
  take("user id", settings.User);
  take("password", settings.Password);
  take("ssl mode", settings.SslMode);
  if (settings.Engine == DbEngine::SQLite) {
    if (settings.DataSource.empty())
      throw DbError("the connection string names no SQLite database file (Data Source=<file>)");
    settings.DataSource = JoinPath(baseFolder, settings.DataSource);
  }
  // The port stays text in the settings; the number is parsed only to check it. Comparing ptr with
  // the end refuses trailing characters: 5432x stops at the x although from_chars itself succeeds.
  if (!settings.Port.empty()) {
    int port = 0;
    const char* end = settings.Port.data() + settings.Port.size();
    const auto [ptr, ec] = std::from_chars(settings.Port.data(), end, port);
    if (ec != std::errc() || ptr != end || port < 1 || port > 65535)
      throw DbError("invalid port \"" + settings.Port + "\" in the connection string");
  }
  return settings;
}

// --- Numbers ---

template <typename T>
bool ParseWhole(std::string_view s, T& value) {
  // from_chars accepts neither leading blanks nor a plus sign, so both go first: " +42 " reads as
  // 42. Text left over after the number or a value outside the range of T makes the answer false.
  s = TrimBlanks(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && ptr == s.data() + s.size();
}

bool IsNameChar(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Length of the quoted text or comment starting at I, or 0 when none starts
// there. An unterminated one runs to the end.
std::size_t SkipLiteral(std::string_view sql, std::size_t i) noexcept {
  // A doubled quote belongs to the text and does not end it: for 'it''s' the answer is 7, both
  // outer quotes included. The caller must pass an index inside the text, since the character
  // there is read without a check.
  const std::size_t n = sql.size();
  const char c = sql[i];
  if (c == '\'' || c == '"') {
    std::size_t j = i + 1;
    while (j < n) {
      if (sql[j] == c) {
        if (j + 1 < n && sql[j + 1] == c) {
          j += 2;
          continue;
        }
        return j + 1 - i;
      }
      ++j;
    }
    return n - i;
  }
  if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
    // The line break is not counted, so it stays with the text that follows the comment.
    const std::size_t eol = sql.find('\n', i);
    return (eol == std::string_view::npos ? n : eol) - i;
  }
  if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
    const std::size_t end = sql.find("*/", i + 2);
    return (end == std::string_view::npos ? n : end + 2) - i;
  }
  return 0;
}

// Calls OnName(name) for each parameter and OnText(text) for everything
// between them.
template <typename OnText, typename OnName>
void ScanParameters(std::string_view sql, OnText onText, OnName onName) {
  std::size_t i = 0, textStart = 0;
  const std::size_t n = sql.size();
  while (i < n) {
    if (const std::size_t skip = SkipLiteral(sql, i)) {
      i += skip;
      continue;
    }
    if (sql[i] != ':') {
      ++i;
      continue;
    }
    if (i + 1 < n && sql[i + 1] == ':') {  // a PostgreSQL cast
      i += 2;
      continue;
    }
    std::size_t j = i + 1;
    while (j < n && IsNameChar(sql[j])) ++j;
    if (j == i + 1) {
      ++i;
      continue;
    }
    onText(sql.substr(textStart, i - textStart));
    onName(sql.substr(i + 1, j - i - 1));
    i = textStart = j;
  }
  onText(sql.substr(textStart));
}

}  // namespace

const char* DbEngineName(DbEngine engine) noexcept { return engine == DbEngine::SQLite ? "SQLite" : "PostgreSQL"; }

// User and password are left out of the text. Without a host the local server is named, as in "the
// local server:5433/plant" for port 5433 and database plant.
std::string DbLocation(const DbSettings& settings) {
  if (settings.Engine == DbEngine::SQLite) return settings.DataSource;
  std::string where = settings.DataSource.empty() ? std::string("the local server") : settings.DataSource;
  if (!settings.Port.empty()) where += ":" + settings.Port;
  if (!settings.Database.empty()) where += "/" + settings.Database;
  return where;
}

DbSettings ParseConnectionString(std::string_view connectionString, std::string_view baseFolder) {
  return ParseEntries(SplitEntries(connectionString), baseFolder, 0);
}

// Looks only at the string itself and opens no data-link file. One non-empty entry is enough, even
// if a later duplicate is empty.
bool ConnectionStringHoldsPassword(std::string_view connectionString) {
  for (const Entry& e : SplitEntries(connectionString))
    if ((e.Key == "password" || e.Key == "pwd") && !e.Value.empty()) return true;
  return false;
}

std::string ReadDataLinkFile(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw DbError("cannot read the data-link file: its name holds a NUL");
  // O_CLOEXEC: the descriptor must not leak into a child another thread spawns meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw DbError("cannot read the data-link file " + path + ": " + std::strerror(errno));
  // Closes the descriptor on every way out, including the errors raised while reading and
  // decoding.
  struct FdCloser {
    int Fd;
    ~FdCloser() { ::close(Fd); }
  } closer{fd};
  // A data-link file holds one line; a huge file (or /dev/zero) must not fill the memory.
  constexpr std::size_t kMaxDataLinkBytes = 64 * 1024;
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw DbError("cannot read the data-link file " + path + ": " + std::strerror(errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxDataLinkBytes) throw DbError("the data-link file " + path + " is too large");
  }
  std::string text;
  // The byte order mark decides the encoding: FF FE means UTF-16 little endian, EF BB BF is cut
  // off, and without a mark the bytes are taken as they are.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    text = Utf16LeToUtf8(std::string_view(bytes).substr(2));
  } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text = bytes.substr(3);
  } else {
    text = std::move(bytes);
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string_view t = TrimBlanks(line);
    // Skips blank lines, comment lines and the section header; the first line after that is the
    // whole answer and later ones are not looked at.
    if (t.empty() || t.front() == ';' || dbdetail::EqualsAsciiNoCase(t, "[oledb]")) continue;
    return std::string(t);
  }
  throw DbError("the data-link file " + path + " holds no connection string");
}

// --- DbValue ---

std::string DbValue::AsText() const {
  switch (GetKind()) {
    case Kind::Null:
      return {};
    case Kind::Integer:
      return std::to_string(std::get<std::int64_t>(FValue));
    case Kind::Real: {
      char buf[64];
      // Gives the shortest digits that read back as the same double, such as 0.1, with a point
      // whatever the locale; 64 characters are enough for any double in this form.
      const auto r = std::to_chars(buf, buf + sizeof buf, std::get<double>(FValue));
      return std::string(buf, r.ptr);
    }
    case Kind::Text:
      break;
  }
  return std::get<std::string>(FValue);
}

std::int64_t DbValue::AsInt64() const {
  switch (GetKind()) {
    case Kind::Null:
      return 0;
    case Kind::Integer:
      return std::get<std::int64_t>(FValue);
    case Kind::Real: {
      const double d = std::get<double>(FValue);
      // The bound is 2^63, which a double holds exactly. It is refused at the top, as the largest
      // integer is 2^63 - 1, but allowed at the bottom, where -2^63 fits. Without the check
      // llround would have no defined result for such values, infinities or NaN.
      if (!std::isfinite(d) || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18)
        throw DbError("the value " + AsText() + " does not fit a 64-bit integer");
      // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
      return std::llround(d);
    }
    case Kind::Text:
      break;
  }
  std::int64_t v = 0;
  if (!ParseWhole(std::get<std::string>(FValue), v))
    throw DbError("'" + std::get<std::string>(FValue) + "' is not an integer");
  return v;
}

double DbValue::AsDouble() const {
  switch (GetKind()) {
    case Kind::Null:
      return 0;
    case Kind::Integer:
      return static_cast<double>(std::get<std::int64_t>(FValue));
    case Kind::Real:
      return std::get<double>(FValue);
    case Kind::Text:
      break;
  }
  double v = 0;
  if (!ParseWhole(std::get<std::string>(FValue), v))
    throw DbError("'" + std::get<std::string>(FValue) + "' is not a number");
  return v;
}

// --- DbResult ---

DbValue DbCell::ToValue() const {
  switch (Kind) {
    case DbValue::Kind::Null:
      return DbValue::Null();
    case DbValue::Kind::Integer:
      return DbValue(Integer);
    case DbValue::Kind::Real:
      return DbValue(Real);
    case DbValue::Kind::Text:
      break;
  }
  return DbValue(Text);
}

// Each connection takes the next number from a counter shared by the process, starting at 1.
// Unlike an address, which a later object may get again, the number tells a new connection from a
// destroyed one.
DbConnection::DbConnection() noexcept : FSerial([] {
  static std::atomic<std::uint64_t> made{0};
  return ++made;
}()) {}

// Runs QueryEach with a reader that copies each cell into an owned value, so the whole result is
// held in memory. For large results QueryEach with a reader of one's own avoids that.
DbResult DbConnection::Query(std::string_view sql, DbParams params) {
  struct Collector final : DbRowReader {
    DbResult Result;
    void Begin(std::span<const DbColumn> columns, std::size_t rows) override {
      Result.Columns.assign(columns.begin(), columns.end());
      Result.Rows.reserve(rows);
    }
    void Row(std::span<const DbCell> cells) override {
      std::vector<DbValue>& row = Result.Rows.emplace_back();
      row.reserve(cells.size());
      for (const DbCell& cell : cells) row.push_back(cell.ToValue());
    }
  } collector;
  QueryEach(sql, params, collector);
  // A member of a local object is not moved by itself on return; without the move the rows would
  // be copied.
  return std::move(collector.Result);
}

// With several columns of the same name, as a join can give, the first one is found.
std::optional<std::size_t> DbResult::FindColumn(std::string_view name) const noexcept {
  for (std::size_t i = 0; i < Columns.size(); ++i)
    if (dbdetail::EqualsAsciiNoCase(Columns[i].Name, name)) return i;
  return std::nullopt;
}

std::size_t DbResult::ColumnIndex(std::string_view name) const {
  if (const auto i = FindColumn(name)) return *i;
  throw DbError("the result has no column \"" + std::string(name) + "\"");
}

const DbValue& DbResult::Value(std::size_t row, std::string_view column) const {
  // The column is checked before the row, so a wrong name is reported even when the result has no
  // rows.
  const std::size_t col = ColumnIndex(column);
  if (row >= Rows.size())
    throw DbError("row " + std::to_string(row) + " out of range (" + std::to_string(Rows.size()) + " rows)");
  return Rows[row][col];
}

// --- Free helpers ---

std::vector<std::string> DbParameterNames(std::string_view sql) {
  // Each name is listed once, in the spelling of its first use, in the same order in which
  // TranslateParameters numbers them.
  std::vector<std::string> names;
  ScanParameters(
      sql, [](std::string_view) {},
      [&](std::string_view name) {
        for (const std::string& known : names)
          if (dbdetail::EqualsAsciiNoCase(known, name)) return;
        names.emplace_back(name);
      });
  return names;
}

std::optional<std::string> DbBaseTable(std::string_view sql) {
  // Words and punctuation at the top level, outside quotes, comments and
  // parentheses; a quoted name counts as one word.
  std::vector<std::string_view> words;
  // Counts open parentheses; words inside them are left out, so a FROM in a subquery of the select
  // list is not mistaken for the outer one.
  int depth = 0;
  for (std::size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (const std::size_t skip = SkipLiteral(sql, i)) {
      if (depth == 0 && c == '"') words.push_back(sql.substr(i, skip));
      i += skip;
    } else if (c == '(' || c == ')') {
      depth += c == '(' ? 1 : -1;
      // The closing parenthesis stays as a mark of the group that was left out: in "FROM (SELECT
      // 1) t" it follows FROM directly and shows that no table name stands there.
      if (depth == 0 && c == ')') words.push_back(sql.substr(i, 1));
      ++i;
    } else if (IsNameChar(c) || c == '.' || c == '$') {
      std::size_t j = i;
      while (j < sql.size() && (IsNameChar(sql[j]) || sql[j] == '.' || sql[j] == '$')) ++j;
      if (depth == 0) words.push_back(sql.substr(i, j - i));
      i = j;
    } else {
      if (depth == 0 && c == ',') words.push_back(sql.substr(i, 1));
      ++i;
    }
  }
  std::size_t from = 0;
  while (from < words.size() && !dbdetail::EqualsAsciiNoCase(words[from], "FROM")) ++from;
  if (from + 1 >= words.size()) return std::nullopt;
  const std::string_view table = words[from + 1];
  if (table == ")" || table == ",") return std::nullopt;
  // A comma or JOIN means more than one table, so there is no single base table. The search ends
  // at the first clause after the table list, because the comma in "ORDER BY a, b" says nothing
  // about tables.
  for (std::size_t i = from + 2; i < words.size(); ++i) {
    const std::string_view w = words[i];
    if (w == "," || dbdetail::EqualsAsciiNoCase(w, "JOIN")) return std::nullopt;
    if (dbdetail::EqualsAsciiNoCase(w, "WHERE") || dbdetail::EqualsAsciiNoCase(w, "ORDER") ||
        dbdetail::EqualsAsciiNoCase(w, "GROUP") || dbdetail::EqualsAsciiNoCase(w, "LIMIT"))
      break;
  }
  // The name is given back as written, with its quotes or schema prefix.
  return std::string(table);
}

// Sorting gives all callers the same order, so two of them with overlapping keys cannot each wait
// for a key the other holds. Duplicates are locked once: 7, 3, 7 locks 3 and then 7.
void DbConnection::LockKeys(std::span<const std::int64_t> keys) {
  std::vector<std::int64_t> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (const std::int64_t key : sorted) LockKey(key);
}

// The flag says that a transaction was begun, InTransaction whether the database still has it.
// When they differ, later statements would run outside any transaction and take effect one by one,
// so they are refused.
void DbConnection::CheckStatement() const {
  if (FTransactionOpened && !InTransaction())
    throw DbError(std::string(DbEngineName(Engine())) +
                  ": the transaction has ended after a failure (a lost connection or a rollback by the database); "
                  "nothing more runs until it is rolled back");
}

namespace {

// Letters, digits and underscores alone are let through, so no quote inside the name has to be
// doubled. On PostgreSQL quoted names keep their case, so a savepoint must be released under the
// spelling it was set with.
std::string SavepointName(std::string_view name) {
  bool ok = !name.empty() && !(name.front() >= '0' && name.front() <= '9');
  for (char c : name) ok = ok && IsNameChar(c);
  if (!ok) throw DbError("invalid savepoint name \"" + std::string(name) + "\"");
  // Quoted: a name may be a key word ("inner") of the engine.
  std::string quoted(1, '"');
  quoted.append(name);
  quoted += '"';
  return quoted;
}

}  // namespace

void DbConnection::Savepoint(std::string_view name) {
  const std::string n = SavepointName(name);
  CheckStatement();
  // SQLite would begin a transaction of its own.
  if (!InTransaction()) throw DbError(std::string(DbEngineName(Engine())) + ": a savepoint needs an open transaction");
  Exec("SAVEPOINT " + n);
}

void DbConnection::ReleaseSavepoint(std::string_view name) { Exec("RELEASE SAVEPOINT " + SavepointName(name)); }

void DbConnection::RollbackToSavepoint(std::string_view name) {
  const std::string n = SavepointName(name);
  Exec("ROLLBACK TO SAVEPOINT " + n);
  // Rolling back to a savepoint leaves it in place; the release removes it, so that this call ends
  // the savepoint as ReleaseSavepoint does.
  Exec("RELEASE SAVEPOINT " + n);
}

// Nothing random goes into the hash, so separate processes get the same key for the same text. The
// product wraps at 64 bits, which is defined for unsigned numbers; the result may be negative
// after the cast. Two different texts may share a key and then wait for each other needlessly.
std::int64_t DbLockKey(std::string_view text) noexcept {
  std::uint64_t h = 14695981039346656037ULL;  // FNV-1a
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return static_cast<std::int64_t>(h);
}

// --- Waits of a process that ends ---

namespace {

using dbdetail::WaitClock;

// The cut as a count of the wait clock; max while none is set. Read by every
// wait, written from a signal handler.
std::atomic<WaitClock::rep> gWaitCut{std::numeric_limits<WaitClock::rep>::max()};
static_assert(std::atomic<WaitClock::rep>::is_always_lock_free, "set from a signal handler");

// Readable once a cut is set, for the polls under way then; made by the
// first wait, so that the signal handler only writes to it.
std::atomic<int> gCutEvent{-1};

// Several threads may come here at once and each make a descriptor; the exchange lets one win, and
// the losers close theirs and use the winner's, which the failed exchange has put into fd. A
// result of -1 means none could be made, and a later call tries again.
int CutEvent() noexcept {
  int fd = gCutEvent.load();
  if (fd >= 0) return fd;
  const int made = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (made < 0) return -1;
  if (gCutEvent.compare_exchange_strong(fd, made)) return made;
  ::close(made);  // another thread made one first
  return fd;
}

// Counted per thread, so a caller can compare the count before and after its own call without
// seeing the waits of other threads.
thread_local std::uint64_t tWaitsRunOut = 0;

}  // namespace

std::uint64_t DbWaitsRunOut() noexcept { return tWaitsRunOut; }

void CutDatabaseWaits(std::chrono::milliseconds grace) noexcept {
  const WaitClock::rep end =
      (WaitClock::now() + std::chrono::duration_cast<WaitClock::duration>(grace)).time_since_epoch().count();
  WaitClock::rep current = gWaitCut.load();
  // The cut only ever moves earlier. With 5 seconds set, a call for 10 changes nothing and a call
  // for 1 shortens it; a failed exchange reloads current, so the comparison is made anew.
  while (end < current && !gWaitCut.compare_exchange_weak(current, end)) {
  }
  // The cut is stored before the event is written, so a poll woken by it finds the new time.
  // Without an event there is nothing to wake, and a wait that starts later reads the cut itself.
  const int fd = gCutEvent.load();
  if (fd < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

namespace dbdetail {

WaitClock::time_point WaitCut() noexcept { return WaitClock::time_point(WaitClock::duration(gWaitCut.load())); }

void NoteWaitRunOut() noexcept { ++tWaitsRunOut; }

WaitClock::time_point DeadlineAfter(int seconds) noexcept {
  // Zero or less means no deadline, written as the largest time so that it never wins a
  // comparison.
  if (seconds <= 0) return WaitClock::time_point::max();
  return WaitClock::now() + std::chrono::seconds(seconds);
}

// Waits until the socket has an event, the deadline passes or the cut is reached, whichever is
// first. Each pass reads the cut and the clock again, so interruptions, wake-ups by the event and
// early timeouts just start another pass with the time that is left. A deadline already past is
// answered without a poll.
SocketWait WaitForSocket(int fd, short events, WaitClock::time_point deadline) noexcept {
  // Made before the cut is read: a cut set after that read finds it and wakes the poll.
  const int event = CutEvent();
  for (;;) {
    const WaitClock::time_point cut = WaitCut();
    const WaitClock::time_point end = std::min(deadline, cut);
    const WaitClock::time_point now = WaitClock::now();
    if (now >= end) {
      NoteWaitRunOut();
      // When both ends fall together, the cut is named as the reason.
      return cut <= deadline ? SocketWait::Cut : SocketWait::Expired;
    }
    int timeout = -1;
    if (end != WaitClock::time_point::max()) {
      // Rounded up, so that the poll never wakes just before the end and spins.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
      timeout = static_cast<int>(std::min<long long>(left, std::numeric_limits<int>::max()));
    }
    // Once a cut is known, its event (readable for good) is left out.
    pollfd fds[2] = {{fd, events, 0}, {event, POLLIN, 0}};
    const nfds_t count = cut == WaitClock::time_point::max() && event >= 0 ? 2 : 1;
    // Without the event (no descriptor left to make it) a cut is looked for each second.
    if (event < 0 && (timeout < 0 || timeout > 1000)) timeout = 1000;
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) return SocketWait::Ready;  // the caller's next call tells what is wrong
    // Errors and hang-ups also set revents, even if not asked for, and count as ready; the next
    // call on the socket then reports them.
    if (ready > 0 && fds[0].revents != 0) return SocketWait::Ready;
  }
}

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

TranslatedSql TranslateParameters(std::string_view sql, DbEngine engine) {
  // A repeated name keeps its number, whatever its case: "a = :x or b = :X or c = :y" becomes "a =
  // $1 or b = $1 or c = $2" for PostgreSQL, with ?1 and ?2 for SQLite. Names then holds x and y,
  // so the number minus one is the index into it.
  TranslatedSql out;
  out.Sql.reserve(sql.size() + 8);
  const char mark = engine == DbEngine::SQLite ? '?' : '$';
  ScanParameters(
      sql, [&](std::string_view text) { out.Sql.append(text); },
      [&](std::string_view name) {
        std::size_t number = 0;
        while (number < out.Names.size() && !EqualsAsciiNoCase(out.Names[number], name)) ++number;
        if (number == out.Names.size()) out.Names.emplace_back(name);
        out.Sql += mark;
        out.Sql += std::to_string(number + 1);
      });
  return out;
}

// Gives the values in the order of their numbers, as pointers into Params, which must outlive the
// result. A name without a value raises, while values that the statement does not use are ignored.
std::vector<const DbValue*> BindOrder(const std::vector<std::string>& names, DbParams params) {
  std::vector<const DbValue*> values;
  values.reserve(names.size());
  for (const std::string& name : names) {
    const auto it = std::find_if(params.begin(), params.end(),
                                 [&](const DbParam& p) { return EqualsAsciiNoCase(p.Name, name); });
    if (it == params.end()) throw DbError("no value given for the parameter :" + name);
    values.push_back(&it->Value);
  }
  return values;
}

}  // namespace dbdetail

// --- Connection and transaction ---

std::unique_ptr<DbConnection> DbConnection::Open(const DbSettings& settings) {
  if (settings.Engine == DbEngine::SQLite) return OpenSqliteConnection(settings);
  return OpenPostgresConnection(settings);
}

// If Begin raises, the object never comes to be and its destructor does not run, so no rollback is
// sent for a transaction that was not opened.
DbTransaction::DbTransaction(DbConnection& connection, DbTransactionMode mode) : FConnection(connection) {
  FConnection.Begin(mode);
  FActive = true;
}

// An exception leaving a destructor would end the process, above all while another one is
// unwinding the stack, so a failed rollback is swallowed here. Call Rollback directly to learn of
// the failure.
DbTransaction::~DbTransaction() {
  if (!FActive) return;
  try {
    FConnection.Rollback();
  } catch (...) {  // a lost connection has dropped the transaction anyway
  }
}

void DbTransaction::Commit() {
  if (!FActive) throw DbError("the transaction has already ended");
  try {
    FConnection.Commit();
    FActive = false;
  } catch (...) {
    // SQLite keeps a transaction whose COMMIT found the file busy; roll it
    // back at the end of the scope then.
    FActive = FConnection.InTransaction();
    throw;
  }
}

void DbTransaction::Rollback() {
  if (!FActive) throw DbError("the transaction has already ended");
  // Cleared before the call, so that a rollback that raises is not tried a second time by the
  // destructor.
  FActive = false;
  FConnection.Rollback();
}

}  // namespace ov::platform
