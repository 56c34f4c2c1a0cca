/*
 * Wraps ov::platform in file helpers for path handling, wildcard listing, reading and writing,
 * time stamps, copying, moving, wiping and zip archives. Paths stay in String form and pass
 * through ToOSPath just before a platform call. Listings go through FindEntries, whose attribute
 * filter and sorted result the bulk copy, move, delete and age queries share. Folder trees come
 * from GetPathList with parents before children, so creation walks them forwards and removal
 * backwards. Many methods turn a failure into false, 0 or an empty string while others raise, so a
 * caller has to know which kind it is using.
 */
#include "base/system/ovFiles.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <optional>
#include <random>
#include <thread>
#include <unordered_set>

#include "base/crypto/ovMD5.h"
#include "base/system/ovMimeTable.h"
#include "base/system/ovRegistry.h"
#include "base/system/ovToolsEvo2.h"
#include "base/system/ovWin32.h"
#include "base/text/ovExceptions.h"
#include "base/text/ovStrings.h"
#include "platform/ovClock.h"
#include "platform/ovFileOperations.h"
#include "platform/ovFileSystem.h"
#include "platform/ovMachine.h"

namespace ov {
namespace {

namespace fs = ov::platform;

// Just these four attributes can keep an entry out of a listing; read-only, archive and link bits
// never do. With a filter of 0 all four kinds are left out. With faDirectory folders are admitted
// in addition to plain files, which is why callers after folders still test the Attr bit
// themselves.
constexpr std::uint32_t kExcludable = faHidden | faSysFile | faVolumeID | faDirectory;

bool HasWildcards(StringView name) { return name.find_first_of(u"*?") != StringView::npos; }

// Compares code unit by code unit, so upper and lower case differ.
bool MatchWildcards(StringView pattern, StringView name) {
  // Iterative matcher with one backtrack point: linear in practice, never
  // exponential on patterns full of "*".
  std::size_t p = 0, n = 0, starP = StringView::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      // The star is first tried as matching nothing: the pattern moves past it while the name
      // stays where it is. Both positions are kept for a later retry.
      starP = p++;
      starN = n;
    } else if (starP != StringView::npos) {
      // On a mismatch the latest star swallows one more character and matching resumes just behind
      // it. With "*ab" against "aab", the star first takes nothing, "b" fails against the second
      // "a", and the retry from there succeeds.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // The name is used up at this point, so any pattern left over apart from stars means the name
  // was too short.
  return p == pattern.size();
}

bool MatchName(StringView pattern, StringView name) {
  // The full pattern goes first and the shortened one can just widen the result: "a.*" finds
  // "a.txt" here and plain "a" in the second try.
  if (MatchWildcards(pattern, name)) return true;
  // "name.*" also stands for "name" without an extension, as "*.*" does for all.
  return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" &&
         MatchWildcards(pattern.substr(0, pattern.size() - 2), name);
}

// Derives the attribute bits from the name and the platform's entry data. Hidden comes from a
// leading dot, and read-only is reported for regular files alone. A missing entry would fall into
// the default branch and look like a system file, so FindEntries tests for that kind before it
// calls this.
std::uint32_t AttributesOf(StringView name, const fs::EntryInfo& info) {
  std::uint32_t attr = 0;
  if (!name.empty() && name[0] == u'.') attr |= faHidden;
  switch (info.Kind) {
    case fs::EntryKind::File:
      attr |= faArchive;
      if (info.ReadOnly) attr |= faReadOnly;
      break;
    case fs::EntryKind::Folder:
      attr |= faDirectory;
      break;
    default:
      // A link to a folder is no folder here, so that listings never follow
      // it into a loop.
      attr |= faSysFile;
      break;
  }
  if (info.IsLink) attr |= faSymLink;
  return attr;
}

String WithTrailingDelimiter(StringView path) {
  String out(path);
  // An empty path stays empty; adding a slash would turn the current folder into the root of the
  // file system.
  if (!out.empty() && !IsPathDelimiter(out.back())) out += u'/';
  return out;
}

// Lists depth first, each folder directly followed by what lies below it: "a/", "a/x/", "b/". The
// root must already end in a delimiter, because the mask and the names are appended to it
// directly.
void AddSubFolders(const String& root, TStrings& list, std::unordered_set<String>& known, bool recursive) {
  // The filter admits folders but not hidden ones, so a folder whose name starts with a dot is
  // skipped together with all it contains.
  for (const SearchEntry& e : FindEntries(root + u"*.*", faDirectory)) {
    if ((e.Attr & faDirectory) == 0) continue;
    String full = root + e.Name + u'/';
    // A folder already known is neither added nor entered again, so a list that comes in with
    // entries does not get them twice.
    if (!known.insert(full).second) continue;
    list.Add(full);
    if (recursive) AddSubFolders(full, list, known, true);
  }
}

// Each entry of the list is looked for within the whole path, not compared with the folder's name
// alone. A null list ignores nothing.
bool IsIgnored(StringView path, const TStrings* ignore) {
  if (ignore == nullptr) return false;
  for (int i = 0; i < ignore->Count(); ++i) {
    if (TovStrings::Contains(path, ignore->Get(i), true)) return true;
  }
  return false;
}

// Adds all folders of one level before going deeper, so the order is "a/", "b/", "a/x/", unlike
// the depth-first AddSubFolders. An ignored folder is not entered either, which drops its whole
// subtree. The search path must end in a delimiter.
void AddSubDirs(const String& searchPath, TStrings& result, const TStrings* ignore, bool recursive) {
  std::vector<String> found;
  for (const SearchEntry& e : FindEntries(searchPath + u"*", faDirectory)) {
    if ((e.Attr & faDirectory) == 0) continue;
    String full = searchPath + e.Name + u'/';
    if (IsIgnored(full, ignore)) continue;
    result.Add(full);
    // The move has to follow the Add, since it leaves the string without a dependable value.
    found.push_back(std::move(full));
  }
  if (!recursive) return;
  for (const String& sub : found) AddSubDirs(sub, result, ignore, true);
}

String XdgBaseFolder(const char* variable, const char* belowHome) {
  // The XDG rules ignore a relative setting.
  const auto configured = fs::GetEnv(variable);
  if (configured && !configured->empty() && (*configured)[0] == '/') return Utf8ToString(*configured);
  const std::string home = fs::HomeFolder();
  // Without a home folder the answer is empty; joining anyway would produce a path such as
  // "/.config" directly below the root.
  return home.empty() ? String() : Utf8ToString(home + belowHome);
}

String XdgUserFolder(const char* key, const char* belowHomeWhenUnset) {
  // The user's own XDG setting wins, and the place below the home folder is just the fallback.
  // With neither a setting nor a home folder the result is empty.
  if (auto dir = fs::XdgUserDir(key)) return Utf8ToString(*dir);
  const std::string home = fs::HomeFolder();
  return home.empty() ? String() : Utf8ToString(home + belowHomeWhenUnset);
}

}  // namespace

bool IsPathDelimiter(Char c) noexcept { return c == u'/' || c == u'\\'; }

// Returns all up to and including the last delimiter: "a/b/c.txt" gives "a/b/", "a/b/" gives
// itself and "c.txt" gives an empty string. A folder passed without its closing delimiter loses
// its last part, so "a/b" gives "a/". Many methods here depend on this rule.
String FolderPart(StringView Path) {
  for (std::size_t i = Path.size(); i > 0; --i) {
    if (IsPathDelimiter(Path[i - 1])) return String(Path.substr(0, i));
  }
  return String();
}

// The exact complement of FolderPart: joining the two results gives the path back unchanged. It is
// empty for a path that ends in a delimiter.
String NamePart(StringView Path) { return String(Path.substr(FolderPart(Path).size())); }

// Both delimiters are accepted in paths all through this code and become "/" here. A backslash can
// therefore never be part of a file name.
std::string ToOSPath(StringView Path) {
  String path(Path);
  std::replace(path.begin(), path.end(), u'\\', u'/');
  return StringToUtf8(path);
}

// Lists the entries whose name fits the last part of Pattern; wildcards work in that part alone,
// not in the folder. Returned names carry no folder, so callers put FolderPart in front again. A
// folder that cannot be read gives an empty result, the same as one without matches.
std::vector<SearchEntry> FindEntries(StringView Pattern, std::uint32_t Filter) {
  const String folder = FolderPart(Pattern);
  const String mask = NamePart(Pattern);
  // Turns the admitted kinds into forbidden ones. A Filter of faDirectory, for example, leaves
  // hidden, system and volume entries excluded.
  const std::uint32_t exclude = ~Filter & kExcludable;
  std::vector<SearchEntry> result;
  // A pattern that ends in a delimiter has an empty mask and finds nothing, so "dir/" does not
  // report the folder itself.
  if (mask.empty() || mask == u"." || mask == u"..") return result;

  // A plain name is looked up directly, which spares reading the folder. The entry returned
  // carries the name as the caller wrote it.
  if (!HasWildcards(mask)) {
    const fs::EntryInfo info = fs::GetEntryInfo(ToOSPath(Pattern));
    if (info.Kind == fs::EntryKind::Missing) return result;
    const std::uint32_t attr = AttributesOf(mask, info);
    if ((attr & exclude) == 0) result.push_back({mask, attr});
    return result;
  }

  // A pattern without a folder part refers to the current folder, which the platform call needs
  // spelled out as ".".
  const auto entries = fs::ListFolder(folder.empty() ? std::string(".") : ToOSPath(folder));
  if (!entries) return result;
  std::vector<std::pair<String, SearchEntry>> keyed;
  for (const fs::FolderEntry& e : *entries) {
    String name = Utf8ToString(e.Name);
    if (!MatchName(mask, name)) continue;
    const std::uint32_t attr = AttributesOf(name, e.Info);
    if ((attr & exclude) != 0) continue;
    // The order inside the braces counts: initialisers are evaluated from left to right, so the
    // upper-case key is made before the name is moved away.
    keyed.push_back({UpperCaseStr(name), SearchEntry{std::move(name), attr}});
  }
  // Sorts without regard to case and settles ties by the exact name, so "B.txt" comes before
  // "b.txt". The order thus does not depend on how the file system hands out its entries, and
  // callers that take the first match get a repeatable one.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.Name < b.second.Name;
  });
  result.reserve(keyed.size());
  for (auto& k : keyed) result.push_back(std::move(k.second));
  return result;
}

}  // namespace ov

using ov::FolderPart;
using ov::ToOSPath;

// Trims the path and makes sure it ends in a delimiter. A closing backslash counts as one, and an
// empty path stays empty instead of becoming "/".
String TovFiles::CheckPathExt(StringView Path) {
  String out = ov::ToolboxTrim(Path);
  if (!out.empty() && !ov::IsPathDelimiter(out.back())) out += u'/';
  return out;
}

String TovFiles::BuildPathStr(StringView InPath, bool CheckPathSuffix, StringView UserName, StringView HostName) {
  // Placeholders are replaced before the ending is checked, because the inserted text decides what
  // the path ends in.
  const String path = TovStrings::CheckDefaultPlaceHolders(InPath, UserName, HostName);
  return CheckPathSuffix ? CheckPathExt(path) : path;
}

// Takes off one closing delimiter at most: "a//" becomes "a/", and "/" becomes empty.
String TovFiles::ErasePathExt(StringView Path) {
  String out = ov::ToolboxTrim(Path);
  if (!out.empty() && ov::IsPathDelimiter(out.back())) out.pop_back();
  return out;
}

// Tests the folder part, not the last name: "/a/b" asks about "/a/" and "/a/b/" about the folder
// b. A bare name has no folder part and gives false.
bool TovFiles::PathExists(StringView Path) {
  const String folder = FolderPart(Path);
  return !folder.empty() && ov::platform::IsFolder(ToOSPath(folder));
}

// Goes through FindEntries with a filter that leaves out hidden, system and folder entries, so a
// dot file counts as not existing here. Wildcards work too: "*.txt" is true as soon as one file
// fits. Code that must notice anything at all under a name uses GetEntryInfo instead.
bool TovFiles::FileExists(StringView Path) { return !ov::FindEntries(Path, ov::faArchive).empty(); }

bool TovFiles::FileIsInUse(StringView FileName) {
  if (!FileExists(FileName)) return false;
  const std::string path = ToOSPath(FileName);
  // Root may write anything; a file marked read-only still counts as not
  // writable, as it does for everyone else.
  if (ov::platform::GetEntryInfo(path).ReadOnly) return true;
  // Whatever stops the exclusive open counts as in use, missing rights included. The descriptor is
  // closed again at once, so the answer describes that moment and reserves nothing.
  const int fd = ov::platform::OpenExclusive(path, true);
  if (fd < 0) return true;
  ov::platform::CloseDescriptor(fd);
  return false;
}

// Creates the folder part of Path with all its parents. A last name without a delimiter is taken
// for a file and ignored: "a/b/c" creates "a/" and "a/b/".
bool TovFiles::CreatePath(StringView Path, bool CheckExistence) {
  const String folder = FolderPart(Path);
  if (folder.empty()) return false;
  if (CheckExistence && PathExists(folder)) return true;
  bool result = false;
  // Each prefix that ends in a delimiter is made in turn, parents first. The result comes from the
  // last, deepest folder; what the calls before it answered is dropped, since those folders may
  // well be there already.
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if (ov::IsPathDelimiter(folder[i]))
      result = ov::platform::MakeFolder(ToOSPath(StringView(folder).substr(0, i + 1)));
  }
  return result;
}

// Removes folders, not the files in them. Without Recursive just the folder itself is tried.
bool TovFiles::DeletePath(StringView Path, bool Recursive) {
  const String folder = FolderPart(Path);
  if (!Recursive) return ov::platform::RemoveFolder(ToOSPath(folder));
  TStringList list;
  // The root goes in first and GetPathList appends parents before children, so the backward loop
  // reaches the deepest folders first and the root last.
  list.Add(folder);
  GetPathList(folder, list, false, true);
  int failures = 0;
  for (int i = list.Count() - 1; i >= 0; --i) {
    // A folder that cannot be removed does not stop the loop; the others still go, and the result
    // tells whether all of them did.
    if (!ov::platform::RemoveFolder(ToOSPath(list.Get(i)))) ++failures;
  }
  return failures == 0;
}

// Appends the folders below the folder part of Root to the list without clearing it. AddRoot puts
// the root itself in front of them. Hidden folders are left out, as AddSubFolders does not list
// them.
bool TovFiles::GetPathList(StringView Root, TStrings& PathList, bool AddRoot, bool Recursive) {
  try {
    const String root = FolderPart(Root);
    if (AddRoot) PathList.Add(root);
    std::unordered_set<String> known;
    // Entries the caller already had count as known, the root just added among them, so the walk
    // does not repeat them.
    for (int i = 0; i < PathList.Count(); ++i) known.insert(PathList.Get(i));
    ov::AddSubFolders(root, PathList, known, Recursive);
  } catch (...) {
    // A list that refuses an entry (sorted without duplicates) ends the walk.
  }
  return true;
}

// Adds bare names of one level, without their path, unlike GetPathList and GetSubDirs, which add
// full paths.
bool TovFiles::GetFlatPathList(StringView Root, TStrings& PathList) {
  try {
    for (const ov::SearchEntry& e : ov::FindEntries(ov::WithTrailingDelimiter(Root) + u"*.*", ov::faDirectory)) {
      if ((e.Attr & ov::faDirectory) != 0) PathList.Add(e.Name);
    }
  } catch (...) {
  }
  return true;
}

// Fills the list with full folder paths, skipping those that match an entry of IgnorePathes.
// SSearchPath must end in a delimiter because the mask is appended directly. When the root itself
// is ignored nothing is added and the result is false.
bool TovFiles::GetSubDirs(StringView SSearchPath, TStrings& ResultList, const TStrings* IgnorePathes, bool Recusive,
                          bool AddRoot) {
  // The exception handler below ends normally, so each path reaches EndUpdate and the list is not
  // left in its update state.
  ResultList.BeginUpdate();
  bool result = false;
  try {
    const String searchPath(SSearchPath);
    if (!ov::IsIgnored(searchPath, IgnorePathes)) {
      if (AddRoot) ResultList.Add(searchPath);
      ov::AddSubDirs(searchPath, ResultList, IgnorePathes, Recusive);
      // Counts the whole list, including what the caller had put in before.
      result = ResultList.Count() > 0;
    }
  } catch (...) {
    result = ResultList.Count() > 0;
  }
  ResultList.EndUpdate();
  return result;
}

bool TovFiles::DirectoryIsEmpty(StringView Path) {
  // Reads the folder directly instead of using FindEntries, which would pass over hidden files and
  // call a folder with just a dot file empty. A folder that cannot be read is not reported as
  // empty.
  const auto entries = ov::platform::ListFolder(ToOSPath(ov::WithTrailingDelimiter(Path)));
  return entries && entries->empty();
}

bool TovFiles::DeleteDirectoryIsEmpty(StringView Path) {
  const std::string path = ToOSPath(Path);
  // The checks run from left to right, so removal is tried just for a folder found empty a moment
  // before.
  return ov::platform::IsFolder(path) && DirectoryIsEmpty(Path) && ov::platform::RemoveFolder(path);
}

// Maps the numeric folder ids callers pass to their XDG counterparts or fixed places. An id
// without a case gives an empty string, which the caller has to check before appending a name to
// it.
String TovFiles::GetSpecialFolder(int Folder) {
  switch (Folder) {
    case 0:   // desktop
    case 16:  // desktop directory
      return ov::XdgUserFolder("DESKTOP", "/Desktop");
    case 5:
      return ov::XdgUserFolder("DOCUMENTS", "");
    case 13:
      return ov::XdgUserFolder("MUSIC", "");
    case 14:
      return ov::XdgUserFolder("VIDEOS", "");
    case 21:
      return ov::XdgUserFolder("TEMPLATES", "");
    case 39:
      return ov::XdgUserFolder("PICTURES", "");
    case 26:  // roaming application data
      return ov::XdgBaseFolder("XDG_CONFIG_HOME", "/.config");
    case 28:  // local application data
      return ov::XdgBaseFolder("XDG_DATA_HOME", "/.local/share");
    case 32:  // internet cache
      return ov::XdgBaseFolder("XDG_CACHE_HOME", "/.cache");
    case 35:  // application data of all users
      return u"/var/lib";
    case 40:  // profile
      return ov::Utf8ToString(ov::platform::HomeFolder());
    default:
      return String();
  }
}

String TovFiles::GetTempPath() { return CheckPathExt(ov::Utf8ToString(ov::platform::TempFolder())); }

String TovFiles::GetWinPath(bool UserSpecific) {
  return UserSpecific ? CheckPathExt(u"/") : TovWin32::GetWindowsDirectory();
}

// Shortens a path by replacing its middle folders with ".../" while keeping the file name whole. A
// name that is itself longer than Maxlen is not cut, so the result can exceed the limit in that
// case.
String TovFiles::ShortPath(StringView Path, int Maxlen) {
  if (static_cast<std::int64_t>(Path.size()) <= Maxlen) return String(Path);
  const String name = ov::NamePart(Path);
  // The room for leading folders is what remains after the name and the four characters of ".../".
  // For "/home/user/docs/report.txt" and a limit of 22 that is 22 - 10 - 4 = 8. The sum is signed
  // because a long name makes it negative, and then no folder is kept.
  const std::int64_t bound = static_cast<std::int64_t>(Maxlen) - static_cast<std::int64_t>(name.size()) - 4;
  auto firstDelimiter = [](StringView s) -> std::size_t {
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (ov::IsPathDelimiter(s[i])) return i + 1;
    }
    return 0;
  };
  // Leading folders are taken one at a time while they stay below the bound. In the example "/"
  // and "home/" make 6 characters, "user/" would make 11, so the result is "/home/.../report.txt"
  // with 20 characters.
  String kept;
  StringView rest = Path;
  std::size_t p = firstDelimiter(rest);
  while (p > 0 && static_cast<std::int64_t>(kept.size() + p) < bound) {
    kept += rest.substr(0, p);
    rest.remove_prefix(p);
    p = firstDelimiter(rest);
  }
  return kept + u".../" + name;
}

// The long name serves as its own short form; the call merely insists that something exists under
// it and raises otherwise.
String TovFiles::GetShortDOSPath(StringView SLongName) {
  if (ov::platform::GetEntryInfo(ToOSPath(SLongName)).Kind == ov::platform::EntryKind::Missing) {
    throw Exception(u"unable to determine short path name from " + String(SLongName));
  }
  return String(SLongName);
}

// Returns -1 for an empty path or when the platform cannot tell, so 0 really means a full disk. A
// value too large for the signed result is capped instead of turning negative.
std::int64_t TovFiles::GetFreeDiskSpace(StringView Path, bool InMB) {
  const String path = ov::ToolboxTrim(Path);
  if (path.empty()) return -1;
  const auto free = ov::platform::FreeBytes(ToOSPath(path));
  if (!free) return -1;
  const std::int64_t bytes =
      *free > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(*free);
  // Whole megabytes, rounded down: 1572864 bytes give 1.
  return InMB ? bytes / 1048576 : bytes;
}

// The returned handle is the open descriptor itself, and the caller owns it until ReleaseFileLock
// closes it. Failure gives kInvalidFileLock.
NativeUInt TovFiles::CreateFileLock(StringView FileName) {
  const int fd = ov::platform::OpenExclusive(ToOSPath(FileName), false);
  return fd < 0 ? ov::kInvalidFileLock : static_cast<NativeUInt>(fd);
}

bool TovFiles::ReleaseFileLock(NativeUInt Handle) {
  // The range check comes before the cast: a value beyond int, narrowed, could come out as the
  // number of some other open descriptor and close that one.
  return Handle <= static_cast<NativeUInt>(INT_MAX) && ov::platform::CloseDescriptor(static_cast<int>(Handle));
}

// "Temp/" is appended directly, so the folder path obtained has to end in a delimiter already.
String TovFiles::GetUserTempPath() { return TovTools::GetSpecialFolderPath(28) + u"Temp/"; }

// --- File contents, comparison and file lists ----------------------------------------------

namespace ov {
namespace {

// Read in PlanOpen's terms, the low digit 0 asks for read access and the 0x20 digit for a shared
// lock. Several digests of one file can therefore run side by side.
constexpr std::uint16_t kReadDenyWrite = 0x0020;

struct OpenPlan {
  fs::FileAccess Access;
  fs::FileLock Lock;
  fs::FileDisposition Disposition;
};

// The open-mode word as access, flock kind and disposition; nullopt for a
// word that names no access or sharing.
std::optional<OpenPlan> PlanOpen(FileMode mode) {
  const auto word = static_cast<std::uint16_t>(mode);
  // A high byte of 0xFF asks for creation. Access is then read and write whatever the low digit
  // says, but the sharing digit is still examined below.
  const bool create = (word & 0xFF00u) == 0xFF00u;
  OpenPlan plan{fs::FileAccess::ReadWrite, fs::FileLock::Exclusive,
                create ? fs::FileDisposition::CreateOrTruncate : fs::FileDisposition::OpenExisting};
  if (!create) {
    switch (word & 0x0Fu) {
      case 0:
        plan.Access = fs::FileAccess::Read;
        break;
      case 1:
        plan.Access = fs::FileAccess::Write;
        break;
      case 2:
        plan.Access = fs::FileAccess::ReadWrite;
        break;
      default:
        return std::nullopt;
    }
  }
  switch (word & 0xF0u) {
    // Three sharing values end in the same exclusive lock.
    case 0x00:
    case 0x10:
    case 0x30:
      plan.Lock = fs::FileLock::Exclusive;
      break;
    case 0x20:
      // Readers that merely want to keep writers out can share one lock. Anyone who writes under
      // this mode needs the file alone, so the lock becomes exclusive: 0x20 gives a shared lock,
      // 0x22 an exclusive one.
      plan.Lock = plan.Access == fs::FileAccess::Read ? fs::FileLock::Shared : fs::FileLock::Exclusive;
      break;
    case 0x40:
      // No lock is taken at all: a word of 0x42 opens for reading and writing next to other users
      // of the file.
      plan.Lock = fs::FileLock::None;
      break;
    default:
      return std::nullopt;
  }
  return plan;
}

fs::FileHandle OpenWithMode(StringView name, FileMode mode) {
  const auto plan = PlanOpen(mode);
  // A word that makes no sense yields a handle that was never opened, so callers handle it through
  // the same IsOpen test as a failed open.
  if (!plan) return fs::FileHandle();
  return fs::FileHandle::Open(ToOSPath(name), plan->Access, plan->Lock, plan->Disposition);
}

// Data receives at most MaxSize bytes (all of them without a limit).
bool LoadInto(StringView name, AnsiString& data, FileMode mode, std::optional<std::int64_t> maxSize) {
  // Cleared before anything can go wrong, so a file that cannot be opened leaves an empty string
  // and not the caller's old content.
  data.clear();
  try {
    fs::FileHandle file = OpenWithMode(name, mode);
    const auto size = file.IsOpen() ? file.Size() : std::nullopt;
    if (!size) return false;
    std::uint64_t wanted = *size;
    // With a limit of 100 a file of 5000 bytes yields its first 100 and counts as success. A
    // negative limit is treated as 0.
    if (maxSize && static_cast<std::int64_t>(wanted) > *maxSize)
      wanted = static_cast<std::uint64_t>(std::max<std::int64_t>(*maxSize, 0));
    // Tested before the resize, where such a length would raise, and before the cast to size_t,
    // which could cut it down.
    if (wanted > data.max_size()) return false;
    data.resize(static_cast<std::size_t>(wanted));
    const std::size_t read = file.Read(data.data(), data.size());
    if (read == data.size()) return true;
    // A file that shrank while being read: keep what really came.
    data.resize(read);
    return false;
  } catch (...) {
    return false;
  }
}

[[noreturn]] void RaiseOpenError(StringView name, int error) {
  throw EFOpenError(u"Cannot open file \"" + String(name) + u"\". " + Utf8ToString(fs::ErrorMessage(error)));
}

void IgnoreDuplicates(TStrings& list) {
  // Sets the duplicate policy without sorting the list. Any other kind of TStrings has no such
  // setting and is left as it is.
  if (auto* sorted = dynamic_cast<TStringList*>(&list)) sorted->SetDuplicates(dupIgnore);
}

// The caller's own list is changed: it stays sorted and keeps ignoring duplicates after the call.
// A TStrings that is no TStringList simply takes what is added, in the order of the listing.
void SortWithoutDuplicates(TStrings& list) {
  if (auto* sorted = dynamic_cast<TStringList*>(&list)) {
    sorted->SetDuplicates(dupIgnore);
    sorted->SetSorted(true);
  }
}

// Walks the entries of Pattern that are no folders, adding folder part + name
// for each that Take accepts. The limit is looked at before every entry but
// the first.
template <class Take>
std::uint32_t CollectFiles(StringView pattern, TStrings& list, int maxFiles, Take&& take) {
  std::uint32_t count = 0;
  try {
    SortWithoutDuplicates(list);
    const String folder = FolderPart(pattern);
    // Every kind is asked for here, hidden files included, and folders are sorted out in the loop.
    // The age queries thus see more files than FileExists admits.
    const std::vector<SearchEntry> entries = FindEntries(pattern, faAnyFile);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // The limit applies to the whole list, entries from before the call included, and a value
      // below 1 means none. A list that is already full still lets the first entry through,
      // because the test starts with the second.
      if (i > 0 && maxFiles >= 1 && list.Count() >= maxFiles) break;
      const SearchEntry& e = entries[i];
      // A link to a folder passes this test, as AttributesOf marks it as a system entry and not as
      // a folder.
      if ((e.Attr & (faDirectory | faVolumeID)) != 0) continue;
      String full = folder + e.Name;
      if (!take(e, full)) continue;
      list.Add(full);
      // Counts what was accepted and handed to the list, also when the list drops it as a
      // duplicate, so the result can be larger than the growth of the list.
      ++count;
    }
  } catch (...) {
  }
  return count;
}

// Counts calendar days, today being the first. At 10:30 one day means the 630 minutes since
// midnight, and three days mean 2 * 1440 + 630 = 3510 minutes. Zero stays zero, which the age
// queries read as no limit.
std::uint32_t DaysToMinutes(std::uint32_t days) {
  if (days == 0) return 0;
  int hour = 0, minute = 0, second = 0, msec = 0;
  DecodeTime(Now(), hour, minute, second, msec);
  // Widened to 64 bits before multiplying, so that the cap below sees the true number of minutes
  // and not one already wrapped.
  const std::uint64_t minutes = (static_cast<std::uint64_t>(days) - 1) * 1440 + hour * 60 + minute;
  // A day count past the 32-bit minute range is the widest limit, not a
  // wrapped-around narrow one.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(minutes, UINT32_MAX));
}

bool AnyEntryFound(StringView pattern) { return !FindEntries(pattern, faAnyFile).empty(); }

}  // namespace

// Returns the MD5 of a file loaded whole into memory, and raises when the self test fails or
// FileExists does not find the file. If reading fails, the digest covers just the bytes that came,
// so callers must look at WholeFileRead before they rely on it.
AnsiString FileDigest(StringView FileName, std::uint16_t AccessMode, bool& WholeFileRead) {
  // Set before the first possible exception, so the flag cannot keep an old true.
  WholeFileRead = false;
  if (!TovMD5::MD5SelfTest()) throw Exception(u"MD5 self test failed");
  if (!TovFiles::FileExists(FileName)) throw Exception(u"file " + String(FileName) + u" not found");
  AnsiString data;
  WholeFileRead = TovFiles::LoadFileToString(FileName, data, FileMode{AccessMode});
  return TovMD5::GetMD5FromString(data);
}

}  // namespace ov

// Writes or appends Data and, on request, reads the file back to compare its MD5. Each failure
// gives false, but bytes already written stay in the file.
bool TovFiles::SaveStringToFile(StringView FileName, AnsiStringView Data, bool Append, bool MD5Check,
                                AnsiStringView MD5) {
  try {
    namespace fs = ov::platform;
    const std::string path = ToOSPath(FileName);
    fs::FileHandle file;
    // Any file already there is appended to, a hidden one too: creating it
    // anew would throw its content away.
    if (Append && fs::GetEntryInfo(path).Kind != fs::EntryKind::Missing) {
      file = fs::FileHandle::Open(path, fs::FileAccess::ReadWrite, fs::FileLock::Exclusive,
                                  fs::FileDisposition::OpenExisting);
      if (file.IsOpen() && !file.SeekToEnd()) return false;
    } else {
      file = ov::OpenWithMode(FileName, ov::fmCreate);
    }
    if (!file.IsOpen()) return false;
    // A short write counts as failure, since it would leave just a part of the data in the file.
    if (file.Write(Data.data(), Data.size()) != Data.size()) return false;
    // Closed explicitly for two reasons: an error that shows up at closing is not lost, and the
    // exclusive lock is gone before FileDigest opens the file again.
    if (!file.Close()) return false;
    if (MD5Check) {
      bool whole = false;
      // The digest covers the whole file, so after an append the expected MD5 must include the old
      // content as well as Data.
      if (ov::FileDigest(FileName, ov::kReadDenyWrite, whole) != MD5) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TovFiles::LoadFileToString(StringView FileName, AnsiString& Data) {
  return ov::LoadInto(FileName, Data, ov::fmOpenRead | ov::fmShareDenyWrite, std::nullopt);
}

bool TovFiles::LoadFileToString(StringView FileName, AnsiString& Data, ov::FileMode AccessMode) {
  return ov::LoadInto(FileName, Data, AccessMode, std::nullopt);
}

bool TovFiles::LoadFileToString(StringView FileName, AnsiString& Data, int MaxSize) {
  return ov::LoadInto(FileName, Data, ov::fmOpenRead | ov::fmShareDenyWrite, MaxSize);
}

// Appends the content of the first file to the second and leaves the first as it was. A missing
// file gives false; any later failure raises, and the second file may then already hold a part of
// the first.
bool TovFiles::MergeFiles(StringView FirstFileName, StringView SecondFileName) {
  namespace fs = ov::platform;
  if (!FileExists(FirstFileName) || !FileExists(SecondFileName)) return false;
  fs::FileHandle first = ov::OpenWithMode(FirstFileName, ov::fmOpenRead | ov::fmShareExclusive);
  if (!first.IsOpen()) ov::RaiseOpenError(FirstFileName, first.Error());
  fs::FileHandle second = ov::OpenWithMode(SecondFileName, ov::fmOpenReadWrite | ov::fmShareExclusive);
  if (!second.IsOpen()) ov::RaiseOpenError(SecondFileName, second.Error());
  // Opening puts the position at the start, so without this step the merge would write over the
  // beginning of the second file.
  if (!second.SeekToEnd()) throw EWriteError(u"Stream write error");
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const std::size_t got = first.Read(buffer.data(), buffer.size());
    if (got == 0) break;
    if (second.Write(buffer.data(), got) != got) throw EWriteError(u"Stream write error");
  }
  // Read returns 0 at the end of the file and after an error alike; the difference shows here,
  // after the loop.
  if (first.Error() != 0) throw EReadError(u"Stream read error");
  if (!second.Close()) throw EWriteError(u"Stream write error");
  return true;
}

bool TovFiles::CreateBlankFile(StringView Filename) {
  namespace fs = ov::platform;
  if (FileExists(Filename)) return false;
  // Created only when nothing is there: a hidden file of that name keeps its
  // content.
  fs::FileHandle file = fs::FileHandle::Open(ToOSPath(Filename), fs::FileAccess::Write, fs::FileLock::Exclusive,
                                             fs::FileDisposition::CreateNew);
  return file.IsOpen() && file.Close();
}

// Compares by MD5, not byte by byte, and loads each file completely to do so. A missing file
// raises through FileDigest instead of giving false.
bool TovFiles::CompareFile(StringView FileOne, StringView FileTwo) {
  bool wholeOne = false, wholeTwo = false;
  const AnsiString one = ov::FileDigest(FileOne, ov::kReadDenyWrite, wholeOne);
  const AnsiString two = ov::FileDigest(FileTwo, ov::kReadDenyWrite, wholeTwo);
  // A file that cannot be read would digest as empty input and so equal
  // every empty file.
  return wholeOne && wholeTwo && one == two;
}

bool TovFiles::CompareFile(StringView FileOne, StringView FileTwo, bool CheckFileExistsOne, bool CheckFileExistsTwo,
                           bool CompareFileName) {
  // Both lookups come first so that the flags can choose between an exception and a plain false
  // for a missing file.
  const bool oneExists = FileExists(FileOne);
  const bool twoExists = FileExists(FileTwo);
  if (CheckFileExistsOne && !oneExists) throw Exception(u"File 1 not exists");
  if (CheckFileExistsTwo && !twoExists) throw Exception(u"File 2 not exists");
  if (!oneExists || !twoExists) return false;
  // The names are compared before the contents, which saves reading both files when they already
  // differ.
  if (CompareFileName && !TovStrings::EqualsW(ov::NamePart(FileOne), ov::NamePart(FileTwo), false, true)) {
    return false;
  }
  return CompareFile(FileOne, FileTwo);
}

// Collects the files that fit Path and have the wanted age. Minutes = 0 switches the age test off
// and leaves the attribute test alone.
std::uint32_t TovFiles::GetFileListByFileAgeInMinutes(StringView Path, std::uint32_t Minutes, TStrings& FileList,
                                                      TFileAge FileAge, int Attributes, int MaxFiles) {
  return ov::CollectFiles(Path, FileList, MaxFiles, [&](const ov::SearchEntry& e, const String& full) {
    // One shared bit is enough. A mask of 0 shares none and therefore finds nothing.
    if ((e.Attr & static_cast<std::uint32_t>(Attributes)) == 0) return false;
    if (Minutes == 0) return true;
    const std::int64_t age = GetFileAgeInMinutes(full);
    // A file exactly as old as the limit fits both directions. A time stamp in the future gives a
    // negative age, which counts as younger.
    return FileAge == faYounger ? age <= Minutes : age >= Minutes;
  });
}

std::uint32_t TovFiles::GetFileListByFileAgeInDays(StringView Path, std::uint32_t Days, TStrings& FileList,
                                                   TFileAge FileAge, int Attributes, int MaxFiles) {
  try {
    return GetFileListByFileAgeInMinutes(Path, ov::DaysToMinutes(Days), FileList, FileAge, Attributes, MaxFiles);
  } catch (...) {
    return 0;
  }
}

std::uint32_t TovFiles::GetFileListByFileAgeBetweenInMinutes(StringView Path, std::uint32_t FromMinutes,
                                                             std::uint32_t ToMinutes, TStrings& FileList) {
  return ov::CollectFiles(Path, FileList, 0, [&](const ov::SearchEntry&, const String& full) {
    const std::int64_t age = GetFileAgeInMinutes(full);
    // Each bound is inclusive and applies if it is not 0. From 60 to 120 takes files between one
    // and two hours old, so FromMinutes is the newer end of the range.
    return (FromMinutes == 0 || age >= FromMinutes) && (ToMinutes == 0 || age <= ToMinutes);
  });
}

std::uint32_t TovFiles::GetFileListBetweenFileAgeInDays(StringView Path, std::uint32_t FromDays, std::uint32_t ToDays,
                                                        TStrings& FileList) {
  try {
    // Both ends are counted in calendar days. At 10:30 the range 2 to 3 becomes 2070 to 3510
    // minutes, which is the day before yesterday from midnight to midnight.
    return GetFileListByFileAgeBetweenInMinutes(Path, ov::DaysToMinutes(FromDays), ov::DaysToMinutes(ToDays), FileList);
  } catch (...) {
    return 0;
  }
}

std::uint32_t TovFiles::GetFileListByFileAgeBetweenDate(StringView Path, TDateTime FromDate, TDateTime ToDate,
                                                        TStrings& FileList) {
  return ov::CollectFiles(Path, FileList, 0, [&](const ov::SearchEntry&, const String& full) {
    // The date comes rounded down to an even second, so a file written at 12:00:01 counts as
    // 12:00:00 and a FromDate of 12:00:01 leaves it out. The name is then checked once more
    // against the mask of Path.
    const TDateTime date = GetFileDateTime(full);
    return date >= FromDate && date <= ToDate && EqualsFileName(full, Path);
  });
}

// Adds one path for each allowed extension that fits the type of AFilePath, with that extension
// put in place of the type. The entries of AllowedList come without a dot.
bool TovFiles::GetFilePathesWithTypesInList(StringView AFilePath, const TStrings& AllowedList,
                                            TStrings& FilePathesResult, bool IsStarReplacerAllowed) {
  ov::IgnoreDuplicates(FilePathesResult);
  const String type = GetFileExtention(AFilePath);
  const StringView star = IsStarReplacerAllowed ? StringView(u"*") : StringView();
  bool allFit = true;
  int added = 0;
  for (int i = 0; i < AllowedList.Count(); ++i) {
    String allowed(u".");
    allowed += AllowedList.Get(i);
    if (!TovStrings::EqualsExW(allowed, type, true, true, star, StringView())) continue;
    const String replaced = TovStrings::EqualsW(type, allowed, false, true)
                                ? String(AFilePath)
                                : TovStrings::ReplaceW(AFilePath, type, allowed);
    // The replacement has to leave a path that really ends in the allowed extension. One that does
    // not makes the whole call false, though the paths added before it stay in the list.
    if (TovStrings::EndsWith(replaced, allowed, true)) {
      FilePathesResult.Add(replaced);
      ++added;
    } else {
      allFit = false;
    }
  }
  return allFit && added > 0;
}

// Adds the type of each path; one without a dot contributes itself, as GetFileExtention then
// returns the whole path. The result counts the entire list, earlier entries included.
int TovFiles::GetFileTypesFromPathList(const TStrings& PathList, TStrings& ResultList) {
  ov::IgnoreDuplicates(ResultList);
  for (int i = 0; i < PathList.Count(); ++i) ResultList.Add(GetFileExtention(PathList.Get(i)));
  return ResultList.Count();
}

// Any entry will do, folders and hidden files included, and each list item may hold wildcards.
bool TovFiles::FileTypeExists(const TStrings& FileList) {
  for (int i = 0; i < FileList.Count(); ++i) {
    if (ov::AnyEntryFound(FileList.Get(i))) return true;
  }
  return false;
}

bool TovFiles::FileTypeExists(StringView Path, const TStrings& FileNameList) {
  for (int i = 0; i < FileNameList.Count(); ++i) {
    // Path and name are joined as they are, so Path needs its closing delimiter unless it is meant
    // as the beginning of the names.
    if (ov::AnyEntryFound(String(Path) + FileNameList.Get(i))) return true;
  }
  return false;
}

bool TovFiles::GetValidFileTypesInList(StringView AFileName, const TStrings& AllowedList, TStrings& IncludedFileTypes,
                                       bool IsStarReplacerAllowed) {
  ov::IgnoreDuplicates(IncludedFileTypes);
  const String type = GetFileExtention(AFileName);
  // A name that is just "*" has no dot, so GetFileExtention hands it back whole. With the flag set
  // it then stands for all allowed types.
  const bool all = IsStarReplacerAllowed && ov::ToolboxTrim(type) == u"*";
  bool taken = false;
  for (int i = 0; i < AllowedList.Count(); ++i) {
    const String entry = AllowedList.Get(i);
    if (all || TovStrings::EqualsW(entry, type, true, true)) {
      IncludedFileTypes.Add(entry);
      taken = true;
    }
  }
  return taken;
}

// --- File names, extensions and MIME types -------------------------------------------------

namespace ov {
namespace {

// The extension of the name part: its last "." to the end; "" without one.
String ExtensionOf(StringView path) {
  // Looks at the name part alone, so a dot in a folder name is not taken for an extension. A name
  // such as ".profile" is all extension and has an empty pure name.
  const String name = NamePart(path);
  const std::size_t dot = name.rfind(u'.');
  return dot == String::npos ? String() : name.substr(dot);
}

// Holds the control characters and the signs that cannot appear in a name on every platform. Both
// path delimiters are among them, so the set suits a single name and not a path. It is built once,
// at the first call.
const TovCharSet& FileNameCharSet() {
  static const TovCharSet set = [] {
    TovCharSet s;
    for (unsigned char c = 0; c < 32; ++c) s.Include(c);
    for (unsigned char c : {'"', '*', '/', ':', '<', '>', '?', '\\', '|', '\x7F'}) s.Include(c);
    return s;
  }();
  return set;
}

constexpr StringView kContentTypesKey = u"SOFTWARE\\orven\\System\\ContentTypes";

}  // namespace
}  // namespace ov

String TovFiles::ConvertToFileName(StringView Str) {
  const String cleaned = TovStrings::ApplyTovCharset(Str, ov::FileNameCharSet(), true);
  if (cleaned.size() <= 256) return cleaned;
  // The extension is set aside before cutting, so that a shortened name keeps its type.
  const String extension = ov::ExtensionOf(cleaned);
  String name = ExtractPureFileName(cleaned);
  // A name that is all extension has nothing in front of the dot; the underscore stands in for it.
  if (name.empty()) name = u"_";
  // A name of 300 characters ending in ".txt" keeps 252 of them plus the 4 of the extension. If
  // the extension alone fills the limit, one character of the name remains and the last Copy cuts
  // the total to 256.
  const std::int64_t keep = std::max<std::int64_t>(256 - static_cast<std::int64_t>(extension.size()), 1);
  return ov::Copy(ov::Copy(name, 1, keep) + extension, 1, 256);
}

// Cuts at the last dot alone: "archive.tar.gz" gives "archive.tar".
String TovFiles::ExtractPureFileName(StringView Path) {
  const String name = ov::NamePart(Path);
  const std::size_t dot = name.rfind(u'.');
  return dot == String::npos ? name : name.substr(0, dot);
}

// Unlike ExtensionOf it searches the whole string and returns that string when it has no dot, so a
// result without a leading dot means there was no extension.
String TovFiles::GetFileExtention(StringView FilePath) {
  const int dot = TovStrings::GetLastPosW(FilePath, u".", false);
  return dot == 0 ? String(FilePath) : TovStrings::SubStringW(FilePath, dot, false, false);
}

// Brings an extension into the form with a leading dot: " TXT" becomes ".txt" when lower case is
// asked for. An empty one stays empty and does not become a lone dot.
String TovFiles::CheckFileExtension(StringView Extension, bool ToLowercase) {
  String result = ov::ToolboxTrim(Extension);
  if (!result.empty() && result.front() != u'.') result.insert(result.begin(), u'.');
  return ToLowercase ? LowerCaseStr(result) : result;
}

bool TovFiles::EqualsFileName(StringView PathWithoutMask, StringView PathPossibleWithMask) {
  // The folders on both sides are ignored, and the wildcards are meant for the second argument.
  return TovStrings::EqualsExW(ov::NamePart(PathWithoutMask), ov::NamePart(PathPossibleWithMask), true, true, u"*",
                               u"?");
}

// Finds a name that FileExists does not report as taken, numbering the destination if necessary.
// With "-" as separator "a.txt" is followed by "a-2.txt" and "a-3.txt". The name is not reserved,
// and a folder or hidden file may still stand there, so callers create it with a call that refuses
// to replace anything.
String TovFiles::GetFreeFileName(StringView Destination, std::uint32_t MaxRetry, StringView Separator, bool AlwaysAddId,
                                 bool WithLeadingZero) {
  try {
    const String extension = ov::ExtensionOf(Destination);
    const String base = String(Destination.substr(0, Destination.size() - extension.size())) + String(Separator);
    const auto numbered = [&](std::uint32_t n) {
      // The first try is the destination itself, so numbering normally starts at 2; AlwaysAddId
      // makes it start at 1.
      if (n == 1 && !AlwaysAddId) return String(Destination);
      const String number = ov::IntToStr(n);
      return base + (WithLeadingZero ? TovStrings::FillStrNullW(number, 6) : number) + extension;
    };
    // Numbers run up to MaxRetry. When all of them are taken, the date and time down to the
    // millisecond replace the number, and this is repeated until a name is free.
    std::uint32_t n = 1;
    String candidate = numbered(n);
    while (FileExists(candidate) && n < MaxRetry) candidate = numbered(++n);
    while (FileExists(candidate)) candidate = base + FormatDateTime(u"yyyymmddhhnnsszzz", Now()) + extension;
    // A name the file system cannot hold is free only in appearance.
    if (!ov::platform::FitsPathLimits(ToOSPath(candidate))) return String();
    return candidate;
  } catch (...) {
    return String();
  }
}

// Builds a file name from the names of the listed files with a valid extension, then lets
// GetFreeFileName number it. The files themselves are not touched.
String TovFiles::DetermineNewFilename(StringView Destination, const TStrings& FileList, StringView ValidExtensions,
                                      StringView NewExtension, int MaxFilenameLength, int MaxFinalLength) {
  const String folder = FolderPart(Destination);
  const String extension = CheckFileExtension(NewExtension, true);
  // The added comma gives the last extension the same form as those before it, so a type can be
  // looked for together with the comma behind it.
  String valid = UpperCaseStr(ValidExtensions) + u",";
  valid = TovStrings::ReplaceW(TovStrings::ReplaceW(valid, u" ", u""), u".", u"");

  std::vector<String> names;
  for (int i = 0; i < FileList.Count(); ++i) {
    const String entry = FileList.Get(i);
    String type = ov::ExtensionOf(entry);
    if (!type.empty()) type.erase(0, 1);
    if (valid == u"*," || ov::Pos(UpperCaseStr(type) + u",", valid) > 0) {
      names.push_back(TovStrings::ReplaceW(ExtractPureFileName(entry), u"  ", u" "));
    }
  }
  // Without a single usable name the file is called "Document".
  if (names.empty()) return GetFreeFileName(folder + u"Document" + extension, 99999999, u"-", false, false);

  String joined;
  // A single name is not subject to MaxFilenameLength, which just keeps several names from
  // crowding each other out. With a limit of 5 "holiday" becomes "holid..." in such a row.
  if (names.size() == 1) {
    joined = names.front();
  } else {
    for (const String& name : names) {
      if (!joined.empty()) joined += u", ";
      joined += static_cast<std::int64_t>(name.size()) > MaxFilenameLength
                    ? ov::Copy(name, 1, MaxFilenameLength) + u"..."
                    : name;
    }
  }
  // The limit counts the joined names alone; the three dots, the folder, the extension and a
  // possible number come on top of it.
  if (static_cast<std::int64_t>(joined.size()) > MaxFinalLength) joined = ov::Copy(joined, 1, MaxFinalLength) + u"...";
  // A cut right behind a dot would leave four dots in a row.
  joined = TovStrings::ReplaceW(joined, u"....", u"...");
  return GetFreeFileName(folder + joined + extension, 99999999, u"-", false, false);
}

// Has the platform create a numbered file in the folder and borrows its number for the new name.
// The created file is not removed here, and the returned name with the new extension is not
// created.
String TovFiles::CreateUniqueFilename(StringView TempDirectory, StringView Ext) {
  const String folder = ov::WithTrailingDelimiter(TempDirectory);
  int error = 0;
  const std::string created = ov::platform::CreateNumberedTempFile(ToOSPath(folder), "~", error);
  if (created.empty()) throw Exception(ov::Utf8ToString(ov::platform::ErrorMessage(error)));
  String name = ov::NamePart(ov::Utf8ToString(created));
  name.resize(name.size() - 4);  // ".TMP"
  // Short names are filled up with zeros to eight characters, so "~1A" becomes "~1A00000".
  if (name.size() < 8) name.append(8 - name.size(), u'0');
  return folder + name + u"." + String(Ext);
}

// The built-in table answers first, then the registry, then Default. Each failure on the way also
// ends in Default, so the call does not raise for an unknown type.
String TovFiles::GetMIMEType(StringView FileName, StringView Default) {
  try {
    String extension = ov::ExtensionOf(FileName);
    if (!extension.empty()) extension.erase(0, 1);
    // The table is compared exactly, so its keys have to be in lower case and without the dot.
    extension = LowerCaseStr(extension);
    const AnsiString key = ov::StringToAnsi(extension);
    for (const ov::MimeTableRow& row : ov::MimeTable) {
      if (row.Key == key) return ov::AnsiToString(row.ContentType);
    }
    const String found =
        TovRegistry::GetValue(HKEY_CLASSES_ROOT, u"." + extension, u"Content Type", Variant(Default), false).AsString();
    return found.empty() ? String(Default) : found;
  } catch (...) {
    return String(Default);
  }
}

// The reverse lookup: the first table row with this type decides, and several extensions may share
// one type.
String TovFiles::GetExtensionFromMimeType(StringView MimeType) {
  try {
    const String type = LowerCaseStr(MimeType);
    const AnsiString wanted = ov::StringToAnsi(type);
    for (const ov::MimeTableRow& row : ov::MimeTable) {
      if (row.ContentType != wanted) continue;
      if (!row.Key.empty()) return ov::AnsiToString(row.Key);
      // A row without an extension ends the search in the table; the registry is asked instead of
      // a later row.
      break;
    }
    return TovRegistry::GetValue(HKEY_LOCAL_MACHINE, ov::kContentTypesKey, type, Variant(String()), false).AsString();
  } catch (...) {
    return String();
  }
}

// --- File sizes, time stamps and owner -----------------------------------------------------

namespace ov {
namespace {

// The day number of 1970-01-01 when day 0 is 1899-12-30; it links date-time values to Unix time.
constexpr double kUnixEpochDays = 25569.0;
constexpr std::int64_t kMsPerDay = 86400000;
// The packed form of a file time counts in steps of two seconds.
constexpr std::int64_t kPackedStepMs = 2000;

// Rounds towards minus infinity where plain division rounds towards zero. -1500 / 2000 gives -1
// and not 0, so times before 1970 are also rounded back to the earlier step.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t UnixMs(platform::WallTime t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

platform::WallTime WallOfUnixMs(std::int64_t ms) {
  return platform::WallTime(std::chrono::duration_cast<platform::WallTime::duration>(std::chrono::milliseconds(ms)));
}

// A file time as a local date-time with milliseconds; raises EConvertError
// outside the years 1 to 9999.
TDateTime LocalOf(platform::WallTime t) {
  const TDateTime local = UTCToLocalDateTime(kUnixEpochDays + static_cast<double>(UnixMs(t)) / kMsPerDay);
  int year = 0, month = 0, day = 0;
  // Called for its exception alone: it refuses dates outside the calendar's range, and the fields
  // are not used.
  DecodeDate(local, year, month, day);
  return local;
}

// A local date-time as a file time, to the millisecond. Raises EConvertError
// for a value the file system cannot take (before 1899-12-30 or after 9999).
platform::WallTime WallOfLocal(TDateTime local) {
  int year = 0, month = 0, day = 0;
  // Again just a range check, made before the conversion to UTC.
  DecodeDate(local, year, month, day);
  if (local < 0) throw EConvertError(u"Invalid argument to date encode");
  const TDateTime utc = LocalDateTimeToUTC(local);
  // A day fraction is rarely exact in binary, so the product is rounded to the nearest millisecond
  // instead of being cut. A UTC value of 25569.5 gives 43200000 ms, noon of the first Unix day.
  return WallOfUnixMs(std::llround((utc - kUnixEpochDays) * kMsPerDay));
}

// The packed form of the old file systems: years 1980 to 2107, seconds
// rounded down to even ones; nullopt outside those years. Built from its
// calendar fields, so that it equals the EncodeDateTime of the same time.
std::optional<TDateTime> Packed(TDateTime local) {
  if (!std::isfinite(local) || local < 0) return std::nullopt;
  // Rounding to milliseconds comes before the two-second step. A value a hair below a full second
  // would otherwise drop a whole step too far.
  const std::int64_t ms = std::llround(local * kMsPerDay);
  // 5999 ms past a minute fall into the step that begins at 4000 ms, so the time becomes 4
  // seconds.
  const TDateTime steps = static_cast<double>(FloorDiv(ms, kPackedStepMs) * kPackedStepMs) / kMsPerDay;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDate(steps, year, month, day);
  DecodeTime(steps, hour, minute, second, msec);
  if (year < 1980 || year > 2107) return std::nullopt;
  return EncodeDateTime(year, month, day, hour, minute, second, 0);
}

// The first entry of Name, every kind admitted.
std::optional<platform::EntryStat> FirstEntry(StringView name) {
  // The name may hold wildcards; the first match in FindEntries order is then the one described.
  // The entry can disappear before it is queried, so the second step may still come back empty.
  const std::vector<SearchEntry> entries = FindEntries(name, faAnyFile);
  if (entries.empty()) return std::nullopt;
  return platform::StatEntry(ToOSPath(FolderPart(name) + entries.front().Name));
}

std::int64_t SizeOf(const platform::EntryStat& st) {
  // A size beyond the signed range is capped instead of turning negative.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(st.Size, INT64_MAX));
}

// B / Divisor in hundredths, halves away from zero, without going through
// binary fractions.
AnsiString Hundredths(std::int64_t b, std::int64_t divisor) {
  // The whole part and the rest are scaled separately, so the full byte count is never multiplied
  // by 100 and cannot overflow that way. 1536 bytes in KB give 1 * 100 + 51200 / 1024 = 150,
  // printed as "1.50".
  const std::int64_t rest = (b % divisor) * 100;
  std::int64_t cents = (b / divisor) * 100 + rest / divisor;
  // Doubling the remainder tests for a half without fractions. 1030 bytes leave 600 of 1024, which
  // rounds up to "1.01"; 1029 leave 500 and stay at "1.00".
  if (2 * (rest % divisor < 0 ? -(rest % divisor) : rest % divisor) >= divisor) cents += b < 0 ? -1 : 1;
  const bool negative = cents < 0;
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
  AnsiString text = IntToAnsiStr(static_cast<std::int64_t>(magnitude / 100));
  text += '.';
  // Both digits are written one by one, so 5 hundredths come out as "0.05". A negative amount that
  // rounds to zero carries no minus sign.
  text += static_cast<char>('0' + magnitude % 100 / 10);
  text += static_cast<char>('0' + magnitude % 10);
  return negative ? "-" + text : text;
}

bool SetTimes(StringView fileName, TDateTime dateTime, TFileTimes times) {
  try {
    const platform::WallTime t = WallOfLocal(dateTime);
    // One of the two is filled and the other is passed on empty. Anything but ftLastAccess goes to
    // the write time, which is why SetFileTimesHelper turns ftCreation away beforehand.
    std::optional<platform::WallTime> access, write;
    (times == ftLastAccess ? access : write) = t;
    return platform::SetEntryTimes(ToOSPath(fileName), access, write, true);
  } catch (...) {
    return false;
  }
}

}  // namespace
}  // namespace ov

// Answers for any kind of entry, hidden ones included, and gives 0 for a missing one, so 0 does
// not tell an empty file from none.
std::int64_t TovFiles::GetSizeOfFile(StringView Name) {
  if (Name.empty()) return 0;
  const auto st = ov::FirstEntry(Name);
  return st ? ov::SizeOf(*st) : 0;
}

std::int64_t TovFiles::GetFileSize(StringView SzFile) {
  // The check goes by FileExists, so unlike GetSizeOfFile this gives 0 for hidden files and
  // folders.
  if (!FileExists(SzFile)) return 0;
  const auto st = ov::FirstEntry(SzFile);
  return st ? ov::SizeOf(*st) : 0;
}

std::int64_t TovFiles::GetFileSizeEx(StringView SzFile) {
  const auto st = ov::FirstEntry(SzFile);
  // Returns -1 for a missing entry and is thus the variant that tells it from an empty file.
  return st ? ov::SizeOf(*st) : -1;
}

AnsiString TovFiles::ByteToKb(std::int64_t B) { return ov::Hundredths(B, std::int64_t(1) << 10); }
AnsiString TovFiles::ByteToMb(std::int64_t B) { return ov::Hundredths(B, std::int64_t(1) << 20); }
AnsiString TovFiles::ByteToGb(std::int64_t B) { return ov::Hundredths(B, std::int64_t(1) << 30); }

// Splits a size into units, starting with the largest that is not zero; smaller ones are printed
// even when zero. 1049601 gives "1MB 1KB 1Byte" and 1048577 gives "1MB 0KB 1Byte". Zero and
// negative values go straight to the last part.
String TovFiles::ByteToStr(std::int64_t B) {
  std::int64_t parts[4] = {0, 0, 0, B};
  if (B > 0) {
    // The shift leaves whole gigabytes without an upper limit, while the masks below keep each
    // smaller unit under 1024.
    parts[0] = B >> 30;
    parts[1] = (B >> 20) & 1023;
    parts[2] = (B >> 10) & 1023;
    parts[3] = B & 1023;
  }
  static constexpr StringView kUnits[3] = {u"GB ", u"MB ", u"KB "};
  int first = 0;
  while (first < 3 && parts[first] <= 0) ++first;
  String text;
  for (int i = first; i < 3; ++i) text += ov::IntToStr(parts[i]) + String(kUnits[i]);
  return text + ov::IntToStr(parts[3]) + (first == 0 ? u"Bytes" : u"Byte");
}

// Raises for a missing file, whereas GetCreationTimeOfFile reads the same stamp and answers 0.
TDateTime TovFiles::GetFileCreationDate(StringView Fname) {
  const auto st = ov::FirstEntry(Fname);
  if (!st) throw Exception(u"FileTime Convert Error");
  return ov::LocalOf(st->Creation);
}

// Keeps the milliseconds of the stamp, unlike GetFileDateTime, and raises for a missing file.
TDateTime TovFiles::GetFileChangeDate(StringView Fname) {
  const auto st = ov::FirstEntry(Fname);
  if (!st) throw Exception(u"FileTime Convert Error");
  return ov::LocalOf(st->LastWrite);
}

TDateTime TovFiles::GetCreationTimeOfFile(StringView AFileName) {
  try {
    const auto st = ov::FirstEntry(AFileName);
    return st ? ov::LocalOf(st->Creation) : 0;
  } catch (...) {
    return 0;
  }
}

// Gives the write time in its packed form, so two files compare as equal when their stamps fall
// into the same two-second step. The result is 0 for a missing file and for years outside 1980 to
// 2107.
TDateTime TovFiles::GetFileDateTime(StringView FileName) {
  try {
    const auto st = ov::FirstEntry(FileName);
    return st ? ov::Packed(ov::LocalOf(st->LastWrite)).value_or(0) : 0;
  } catch (...) {
    return 0;
  }
}

// Computes in UTC, so a change to or from summer time does not shift the age. A missing file or
// one whose date has no packed form counts as 0 minutes old.
std::int64_t TovFiles::GetFileAgeInMinutes(StringView FileName) {
  try {
    const auto st = ov::FirstEntry(FileName);
    if (!st || !ov::Packed(ov::LocalOf(st->LastWrite))) return 0;
    const std::int64_t written = ov::FloorDiv(ov::UnixMs(st->LastWrite), ov::kPackedStepMs) * ov::kPackedStepMs;
    const std::int64_t age = ov::UnixMs(ov::platform::WallClockUtc()) - written;
    std::int64_t minutes = ov::FloorDiv(age, 60000);
    const std::int64_t rest = age - minutes * 60000;
    // Rounds to the nearest minute and an exact half to the even one: 90 seconds give 2 minutes,
    // and so do 150.
    if (rest > 30000 || (rest == 30000 && minutes % 2 != 0)) ++minutes;
    return minutes;
  } catch (...) {
    return 0;
  }
}

bool TovFiles::SetFileTimesHelper(StringView FileName, TDateTime DateTime, TFileTimes Times) {
  // Linux keeps a birth time but offers no way to set it.
  if (Times == ftCreation) return false;
  return ov::SetTimes(FileName, DateTime, Times);
}

bool TovFiles::SetFileLastWriteDate(StringView FileName, TDateTime DateTime) {
  return SetFileTimesHelper(FileName, DateTime, ftLastWrite);
}

bool TovFiles::SetFileLastAccessDate(StringView FileName, TDateTime DateTime) {
  return SetFileTimesHelper(FileName, DateTime, ftLastAccess);
}

bool TovFiles::SetFileCreationDate(StringView FileName, TDateTime DateTime) {
  return SetFileTimesHelper(FileName, DateTime, ftCreation);
}

bool TovFiles::SetFileDate(StringView FileName, TDateTime NewDate) {
  try {
    // The date is rounded down to an even second first; one outside the years 1980 to 2107 is
    // refused and the file keeps its stamp.
    const auto packed = ov::Packed(NewDate);
    return packed && ov::platform::SetEntryTimes(ToOSPath(FileName), std::nullopt, ov::WallOfLocal(*packed), false);
  } catch (...) {
    return false;
  }
}

bool TovFiles::TouchFile(StringView FileName) {
  try {
    // Stays in UTC throughout, without the detour over local time that SetFileDate takes, and
    // rounds down to the same two-second step.
    const std::int64_t now = ov::UnixMs(ov::platform::WallClockUtc());
    const std::int64_t packed = ov::FloorDiv(now, ov::kPackedStepMs) * ov::kPackedStepMs;
    return ov::platform::SetEntryTimes(ToOSPath(FileName), std::nullopt, ov::WallOfUnixMs(packed), true);
  } catch (...) {
    return false;
  }
}

bool TovFiles::CopyFileDateAttribute(StringView SourceFilePath, StringView DestinationFilePath) {
  try {
    // A missing source raises here before the destination is touched, which becomes false. The
    // stamp arrives rounded down to an even second.
    SetFileDate(DestinationFilePath, GetFileChangeDate(SourceFilePath));
    return true;
  } catch (...) {
    return false;
  }
}

// Differs from CopyFileDateAttribute in setting the write time to the millisecond. The creation
// time goes through SetFileTimesHelper, which declines it, so the write time is what the
// destination receives.
bool TovFiles::CopyFileAllDateAttribute(StringView SourceFilePath, StringView DestinationFilePath) {
  try {
    SetFileCreationDate(DestinationFilePath, GetCreationTimeOfFile(SourceFilePath));
    SetFileLastWriteDate(DestinationFilePath, GetFileChangeDate(SourceFilePath));
    return true;
  } catch (...) {
    return false;
  }
}

// Reports the upper-case computer name as the domain. Both results are worked out before either
// parameter is assigned, so on false the caller's strings are unchanged.
bool TovFiles::GetFileOwner(StringView FileName, String& Domain, String& Username) {
  try {
    const auto owner = ov::platform::OwnerName(ToOSPath(FileName));
    if (!owner) return false;
    const String domain = UpperCaseStr(TovTools::GetComputerName());
    const String user = ov::Utf8ToString(*owner);
    if (domain.empty() || user.empty()) return false;
    Domain = domain;
    Username = user;
    return true;
  } catch (...) {
    return false;
  }
}

// --- Copying, moving and deleting files --------------------------------------------------

namespace ov {
namespace {

constexpr std::uint32_t kPlainFiles = 0;  // no folders, hidden or system entries
// Counted in characters of the joined target path; a path of exactly this length already counts as
// too long.
constexpr std::size_t kKeepingPathLimit = 255;
constexpr std::size_t kWipeBlock = 65536;

// The numbering used wherever a taken name must be avoided: "a.txt", then "a-2.txt". An empty
// result means no usable name was found, and callers have to test for that.
String FreeName(StringView destination) { return TovFiles::GetFreeFileName(destination, 99999999, u"-", false, false); }

// "Same": the destination is there and holds the source's content.
bool SameFiles(StringView source, StringView destination) {
  // The existence test goes first because CompareFile raises for a missing file. A missing source
  // still raises when the destination is there.
  return TovFiles::FileExists(destination) && TovFiles::CompareFile(source, destination);
}

// Anything at all stands at Path, hidden files and folders included.
bool Occupied(StringView path) { return fs::GetEntryInfo(ToOSPath(path)).Kind != fs::EntryKind::Missing; }

// A delete that leaves read-only files alone.
bool PlainDelete(StringView path) {
  const std::string os = ToOSPath(path);
  // On Linux the folder's rights decide about a removal, not the file's, so the read-only mark has
  // to be checked by hand.
  return !fs::GetEntryInfo(os).ReadOnly && fs::RemoveFile(os);
}

// The folder part of Root and, with Recursive, every real folder below it.
std::vector<String> FolderList(StringView root, bool recursive) {
  if (!recursive) return {FolderPart(root)};
  TStringList list;
  TovFiles::GetPathList(root, list, true, recursive);
  std::vector<String> out;
  out.reserve(static_cast<std::size_t>(list.Count()));
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Get(i));
  return out;
}

// Folder of a walk below SourceRoot mapped to the same place below DestinationRoot.
String Mapped(const String& folder, const String& sourceRoot, const String& destinationRoot) {
  // Cuts the source root off by its length without comparing it, so the folder must come from a
  // walk below that root: "/src/a/b/" with "/src/" and "/dst/" gives "/dst/a/b/". The minimum
  // keeps substr from raising on a shorter string.
  return destinationRoot + folder.substr(std::min(sourceRoot.size(), folder.size()));
}

bool IsExecutableName(StringView name) {
  const String extension = LowerCaseStr(ExtensionOf(name));
  return extension == u".dll" || extension == u".exe" || extension == u".com" || extension == u".sys";
}

// Rebuilds the source path below another start. Whatever stands before the first delimiter is
// dropped, so a drive such as "C:" disappears, while "/home/a.txt" below "/backup" gives
// "/backup/home/a.txt".
String KeepingPath(StringView source, StringView startPath) {
  std::size_t first = 0;
  while (first < source.size() && !IsPathDelimiter(source[first])) ++first;
  const StringView tail = first < source.size() ? source.substr(first) : source;
  String path = String(startPath) + ToolboxTrim(tail);
  path = TovStrings::RemoveMoreThenOn(path, u"/", 2);
  return TovStrings::RemoveMoreThenOn(path, u"\\", 2);
}

[[noreturn]] void RaiseCreateError(StringView name, int error) {
  throw EFCreateError(u"Cannot create file \"" + String(name) + u"\". " + Utf8ToString(fs::ErrorMessage(error)));
}

// Every byte of Source into Destination, both held with exclusive locks;
// an existing destination is emptied unless MustBeNew, which fails on it.
void StreamCopy(StringView source, StringView destination, bool mustBeNew) {
  // The source is opened first: if that fails, an existing destination has not been emptied yet.
  fs::FileHandle in = fs::FileHandle::Open(ToOSPath(source), fs::FileAccess::Read, fs::FileLock::Exclusive,
                                           fs::FileDisposition::OpenExisting);
  if (!in.IsOpen()) RaiseOpenError(source, in.Error());
  fs::FileHandle out = fs::FileHandle::Open(
      ToOSPath(destination), fs::FileAccess::Write, fs::FileLock::Exclusive,
      mustBeNew ? fs::FileDisposition::CreateNew : fs::FileDisposition::CreateOrTruncate);
  if (!out.IsOpen()) RaiseCreateError(destination, out.Error());
  std::vector<char> buffer(std::size_t(1) << 20);
  for (;;) {
    const std::size_t got = in.Read(buffer.data(), buffer.size());
    if (got > 0 && out.Write(buffer.data(), got) != got) throw EWriteError(u"Stream write error");
    // A read that does not fill the buffer is taken as the end, which saves one more read. Whether
    // it was an error instead is asked after the loop.
    if (got < buffer.size()) break;
  }
  if (in.Error() != 0) throw EReadError(u"Stream read error");
  if (!out.Close()) throw EWriteError(u"Stream write error");
}

// Random capital letters for the wipe passes beyond the seventh.
unsigned char RandomCapital() {
  // One generator for each thread, so that threads wiping at the same time do not disturb each
  // other's state.
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<unsigned char>('A' + std::uniform_int_distribution<int>(0, 25)(engine));
}

// Odd passes up to the sixth write 0x00 and even ones 0xFF. The seventh writes 0xF6, and later
// passes a random letter. The caller asks once for a block and a pass, so a block holds one and
// the same value throughout.
unsigned char WipeValue(int pass) {
  if (pass <= 6) return pass % 2 == 1 ? 0x00 : 0xFF;
  if (pass == 7) return 0xF6;
  return RandomCapital();
}

// Wipes the matches of one folder and then goes into its subfolders. Hidden files are included
// here, unlike in the copy and delete walks. The path must end in a delimiter.
void SecureDeleteIn(const String& path, StringView mask, bool withSub, int rewrittenTimes, int renameTimes) {
  for (const SearchEntry& e : FindEntries(path + String(mask), faAnyFile))
    TovFiles::WipeFile(path + e.Name, rewrittenTimes, renameTimes);
  if (!withSub) return;
  // The second listing ignores the mask, since a folder has to be entered even when its own name
  // does not fit. Links to folders do not carry faDirectory and are not followed. The folders
  // themselves remain.
  for (const SearchEntry& e : FindEntries(path + u"*.*", faAnyFile))
    if ((e.Attr & faDirectory) != 0) SecureDeleteIn(path + e.Name + u'/', mask, true, rewrittenTimes, renameTimes);
}

}  // namespace
}  // namespace ov

bool TovFiles::CopyFile32(StringView Source, StringView Destination) {
  return CopyFile32(Source, Destination, COPY_FILE_FAIL_IF_EXISTS);
}

// Just the fail-if-exists bit has an effect; without it an existing destination is replaced.
bool TovFiles::CopyFile32(StringView Source, StringView Destination, std::uint32_t CopyFlags) {
  const auto existing = (CopyFlags & COPY_FILE_FAIL_IF_EXISTS) != 0 ? ov::platform::CopyExisting::Fail
                                                                     : ov::platform::CopyExisting::Replace;
  return ov::platform::CopyRegularFile(ToOSPath(Source), ToOSPath(Destination), existing);
}

// IF_SAME_DO_NOTHING copies when the files differ, a missing destination
// included: "do nothing" only holds for what is already there.
bool TovFiles::CopyFile32(StringView Source, StringView Destination, TovEXISTS_MODE ExistMode) {
  switch (ExistMode) {
    case TovEXISTS_MODE::IF_SAME_DO_NOTHING:
      return ov::SameFiles(Source, Destination) || CopyFile32(Source, Destination, 0u);
    case TovEXISTS_MODE::OVERWRITE:
      // The suffix in 0u is needed: a plain 0 would convert equally well to the flag word and to
      // the bool of the overload that copies folders, and the call would not compile.
      return CopyFile32(Source, Destination, 0u);
    case TovEXISTS_MODE::UNIQE_FILENAME:
      return CopyFileWithUniqueFileName(Source, Destination);
    case TovEXISTS_MODE::IF_NOT_SAME_USE_UNIQUE_FILE_NAME:
      return ov::SameFiles(Source, Destination) || CopyFileWithUniqueFileName(Source, Destination);
  }
  return false;
}

// Copies all files that fit the mask and returns how many succeeded. Hidden and system files are
// left out and existing destinations are replaced. An exception ends the walk and the count
// reached so far is returned.
int TovFiles::CopyFile32(StringView Source, StringView Destination, bool SubFolders) {
  int count = 0;
  try {
    const String sourceRoot = FolderPart(Source);
    const String mask = ov::NamePart(Source);
    const String destinationRoot = FolderPart(Destination);
    // The folder list is complete before the first copy, so folders created below the source on
    // the way are not walked as well.
    for (const String& folder : ov::FolderList(sourceRoot, SubFolders)) {
      const String target = ov::Mapped(folder, sourceRoot, destinationRoot);
      // Made for each folder of the walk, so the destination gets the full tree even where no file
      // fits the mask.
      CreatePath(target, true);
      for (const ov::SearchEntry& e : ov::FindEntries(folder + mask, ov::kPlainFiles))
        if (CopyFile32(folder + e.Name, target + e.Name, 0u)) ++count;
    }
  } catch (...) {
  }
  return count;
}

// UNIQE_FILENAME never writes over a file that is there, and neither does
// IF_NOT_SAME_USE_UNIQUE_FILE_NAME over one that differs: both take a free
// name, and the copy to it fails rather than replace anything.
bool TovFiles::StreamCopyFile(StringView Source, StringView Destination, TovEXISTS_MODE ExistMode) {
  bool same = false;
  try {
    // A missing source raises here and gives false, while a missing destination is merely not the
    // same. The names take part in the comparison: equal content under a different name counts as
    // different, so the copy goes ahead.
    same = CompareFile(Source, Destination, true, false, true);
  } catch (...) {
    return false;
  }
  String target(Destination);
  bool mustBeNew = false;
  switch (ExistMode) {
    case TovEXISTS_MODE::IF_SAME_DO_NOTHING:
      if (same) return true;
      break;
    case TovEXISTS_MODE::OVERWRITE:
      break;
    case TovEXISTS_MODE::IF_NOT_SAME_USE_UNIQUE_FILE_NAME:
      if (same) return true;
      [[fallthrough]];
    case TovEXISTS_MODE::UNIQE_FILENAME:
      mustBeNew = true;
      try {
        // Occupied also sees hidden files and folders, which FreeName may still consider free.
        // CreateNew then makes the copy fail instead of replacing them.
        if (ov::Occupied(Destination)) target = ov::FreeName(Destination);
      } catch (...) {
        return false;
      }
      break;
  }
  if (target.empty()) return false;
  // Problems during the copy itself come out as exceptions, not as false, so callers need to be
  // ready for both.
  ov::StreamCopy(Source, target, mustBeNew);
  return true;
}

bool TovFiles::StreamCopyFileKeepingPath(StringView Source, StringView DestinationStartPath, bool ErrorWhenPathToLong,
                                         TovEXISTS_MODE ExistMode) {
  const String target = ov::KeepingPath(Source, DestinationStartPath);
  // For a path of normal length exceptions of the copy reach the caller. A longer one is either
  // refused with an exception or tried with all errors turned into false, as ErrorWhenPathToLong
  // decides.
  if (target.size() < ov::kKeepingPathLimit) {
    CreatePath(target, true);
    return StreamCopyFile(Source, target, ExistMode);
  }
  if (ErrorWhenPathToLong) throw Exception(u"destination path to long");
  try {
    CreatePath(target, true);
    return StreamCopyFile(Source, target, ExistMode);
  } catch (...) {
    return false;
  }
}

bool TovFiles::CopyFileKeepingPath32(StringView Source, StringView DestinationStartPath, bool ErrorWhenPathToLong,
                                     TovEXISTS_MODE ExistMode) {
  const String target = ov::KeepingPath(Source, DestinationStartPath);
  if (target.size() < ov::kKeepingPathLimit) {
    // Creates the folder part of the target; the file name at the end is ignored by CreatePath.
    CreatePath(target, true);
    return CopyFile32(Source, target, ExistMode);
  }
  if (ErrorWhenPathToLong) throw Exception(u"destination path to long");
  try {
    CreatePath(target, true);
    return CopyFile32(Source, target);
  } catch (...) {
    return false;
  }
}

// Makes the destination mirror the source: it copies what is new or changed, then removes what the
// source no longer has. Source ends in a file mask, while Destination is a folder. The result
// counts the copies, not the removals.
int TovFiles::SyncCopyFile32(StringView Source, StringView Destination, bool SubFolders, bool OverWrite,
                             bool RaiseExceptions, TStrings* ExclusionPaths) {
  const String destinationRoot = CheckPathExt(Destination);
  const String sourceRoot = FolderPart(Source);
  const String mask = ov::NamePart(Source);
  // A source that is gone (an unmounted share, a typing error) or cannot be
  // read would look empty, and mirroring it would empty the destination.
  if (!ov::platform::ListFolder(sourceRoot.empty() ? std::string(".") : ToOSPath(sourceRoot))) return 0;

  std::vector<String> folders = ov::FolderList(sourceRoot, SubFolders);
  if (ExclusionPaths != nullptr) {
    // The caller's own list is rewritten in upper case. Entries have to be spelled like the walked
    // folders, closing delimiter included, and a listed folder does not cover the ones below it.
    for (int i = 0; i < ExclusionPaths->Count(); ++i) ExclusionPaths->Put(i, UpperCaseStr(ExclusionPaths->Get(i)));
    // Runs backwards so that an erased folder does not shift those still to be checked.
    for (std::size_t i = folders.size(); i > 0; --i)
      if (ExclusionPaths->IndexOf(UpperCaseStr(folders[i - 1])) >= 0) folders.erase(folders.begin() + (i - 1));
  }

  int count = 0;
  for (const String& folder : folders) {
    const String target = ov::Mapped(folder, sourceRoot, destinationRoot);
    CreatePath(target, true);
    for (const ov::SearchEntry& e : ov::FindEntries(folder + mask, ov::kPlainFiles)) {
      const String from = folder + e.Name;
      const String to = target + e.Name;
      // Without OverWrite a file is skipped when both stamps fall into the same two-second step;
      // size and content are not compared.
      if (!OverWrite && FileExists(to) && GetFileDateTime(from) == GetFileDateTime(to)) continue;
      if (CopyFile32(from, to, 0u)) {
        ++count;
      } else if (RaiseExceptions) {
        throw Exception(u"copy file " + from + u" to " + to + u" failed (" + TovTools::GetLastErrorMessage() + u")");
      }
    }
  }

  // Listed after copying and walked from the end, so subfolders are handled before their parents
  // and a parent can be empty by the time its turn comes.
  const std::vector<String> targets = ov::FolderList(destinationRoot, SubFolders);
  for (std::size_t i = targets.size(); i > 0; --i) {
    const String& target = targets[i - 1];
    const String folder = ov::Mapped(target, destinationRoot, sourceRoot);
    // Just files that fit the mask and are visible are candidates, so anything else in the
    // destination stays. PlainDelete also spares read-only files.
    for (const ov::SearchEntry& e : ov::FindEntries(target + mask, ov::kPlainFiles))
      if (!FileExists(folder + e.Name)) ov::PlainDelete(target + e.Name);
    // A folder goes when its counterpart in the source is gone. The removal is not recursive, so
    // leftovers that were spared keep their folder in place.
    if (!PathExists(folder)) DeletePath(target, false);
  }
  return count;
}

// An existing destination is not replaced; the move fails and the source stays.
bool TovFiles::MoveFile32(StringView Source, StringView Destination) {
  return ov::platform::MoveEntry(ToOSPath(Source), ToOSPath(Destination), false);
}

int TovFiles::MoveFile32(StringView Source, StringView Destination, bool SubFolders, bool IgnoreFileAttributes,
                         bool DeleteSourcePaths) {
  int count = 0;
  try {
    const String sourceRoot = FolderPart(Source);
    const String mask = ov::NamePart(Source);
    const String destinationRoot = FolderPart(Destination);
    // Taken once before anything moves, because the same list is needed again at the end to remove
    // the source folders.
    const std::vector<String> folders = ov::FolderList(sourceRoot, SubFolders);
    for (const String& folder : folders) {
      const String target = ov::Mapped(folder, sourceRoot, destinationRoot);
      CreatePath(target, true);
      // IgnoreFileAttributes brings in hidden files too, besides lifting the read-only mark during
      // the move.
      const std::uint32_t filter = IgnoreFileAttributes ? ov::faHidden : ov::kPlainFiles;
      for (const ov::SearchEntry& e : ov::FindEntries(folder + mask, filter)) {
        const String from = folder + e.Name;
        const String to = target + e.Name;
        const bool readOnly = (e.Attr & ov::faReadOnly) != 0;
        if (IgnoreFileAttributes && readOnly) ov::platform::SetReadOnly(ToOSPath(from), false);
        const bool moved = MoveFile32(from, to);
        if (moved) ++count;
        // The attribute goes back on the file moved, or on the source that
        // stayed: never on an unrelated file that blocked the move.
        if (IgnoreFileAttributes && readOnly) ov::platform::SetReadOnly(ToOSPath(moved ? to : from), true);
      }
    }
    // Runs from the deepest folder up to the root. Each is removed on its own, without recursion,
    // so what was not moved is not swept away.
    if (DeleteSourcePaths)
      for (std::size_t i = folders.size(); i > 0; --i) DeletePath(folders[i - 1], false);
  } catch (...) {
  }
  return count;
}

bool TovFiles::ForceMoveFile32(StringView Source, StringView Destination) {
  try {
    const std::string source = ToOSPath(Source);
    // The read-only mark is lifted before the move, and a taken destination leads to a numbered
    // name instead of a replacement.
    ov::platform::SetReadOnly(source, false);
    const String target = ov::FreeName(Destination);
    return !target.empty() && ov::platform::MoveEntry(source, ToOSPath(target), false);
  } catch (...) {
    return false;
  }
}

// OVERWRITE replaces the destination, and any move that does not happen
// answers "" instead of a path where the source never arrived.
String TovFiles::ForceMoveFile32(StringView Source, StringView Destination, TovEXISTS_MODE ExistMode) {
  // Both stamps are read while the source is still in place. GetFileChangeDate raises for a
  // missing source, so that case reaches the caller as an exception and not as an empty result.
  const TDateTime created = GetCreationTimeOfFile(Source);
  const TDateTime written = GetFileChangeDate(Source);
  String used;
  bool moved = false;
  if (ExistMode == TovEXISTS_MODE::OVERWRITE) {
    used = String(Destination);
    moved = ov::platform::MoveEntry(ToOSPath(Source), ToOSPath(used), true);
  } else {
    // Both remaining modes look for equal content first; UNIQE_FILENAME goes straight to a free
    // name.
    const bool compares = ExistMode != TovEXISTS_MODE::UNIQE_FILENAME;
    if (compares && ov::SameFiles(Source, Destination)) {
      if (ExistMode == TovEXISTS_MODE::IF_SAME_DO_NOTHING) return String();
      // The content is already at the destination, so deleting the source completes the move and
      // the existing path is the answer.
      ForceDeleteFile(Source);
      return String(Destination);
    }
    used = ov::FreeName(Destination);
    moved = !used.empty() && ov::platform::MoveEntry(ToOSPath(Source), ToOSPath(used), false);
  }
  if (!moved) return String();
  // Applied to the name really used, which may be a numbered one and not Destination.
  SetFileCreationDate(used, created);
  SetFileLastWriteDate(used, written);
  return used;
}

bool TovFiles::CopyFileWithUniqueFileName(StringView SourceFilepath, StringView DestinationPath) {
  // The name is chosen before the copy, and the copy fails on an existing file, so one that
  // appears in between is not overwritten.
  const String target = FileExists(DestinationPath) ? ov::FreeName(DestinationPath) : String(DestinationPath);
  return !target.empty() && CopyFile32(SourceFilepath, target);
}

bool TovFiles::MoveFileWithUniqueFileName(StringView SourceFilepath, StringView DestinationPath) {
  return !MoveAndGetFileWithUniqueFileName(SourceFilepath, DestinationPath).empty();
}

String TovFiles::MoveAndGetFileWithUniqueFileName(StringView SourceFilepath, StringView DestinationPath) {
  // Returns the path the file really got, which may carry a number, or an empty string if it was
  // not moved. MoveFileWithUniqueFileName reduces this to a bool.
  const String target = FileExists(DestinationPath) ? ov::FreeName(DestinationPath) : String(DestinationPath);
  if (target.empty() || !MoveFile32(SourceFilepath, target)) return String();
  return target;
}

// Deletes the visible files that fit the mask and returns how many are gone. An age of 0 switches
// the age test off. An exception ends the walk with the count so far.
int TovFiles::DeleteFile32(StringView Source, std::uint32_t AgeInMin, bool Subfolder, bool RetainExecutables) {
  int count = 0;
  try {
    const String mask = ov::NamePart(Source);
    for (const String& folder : ov::FolderList(FolderPart(Source), Subfolder)) {
      for (const ov::SearchEntry& e : ov::FindEntries(folder + mask, ov::kPlainFiles)) {
        const String path = folder + e.Name;
        // A file exactly as old as the limit is deleted. One whose age cannot be determined counts
        // as 0 minutes old and therefore stays as soon as a limit is given.
        if (AgeInMin > 0 && GetFileAgeInMinutes(path) < static_cast<std::int64_t>(AgeInMin)) continue;
        if (RetainExecutables && ov::IsExecutableName(e.Name)) continue;
        if (ForceDeleteFile(path)) ++count;
      }
    }
  } catch (...) {
  }
  return count;
}

// Tries up to ten times, 100 ms apart after a failed removal, so a blocked file can hold the
// caller for about a second. Success means that FileExists no longer finds it, so a file that was
// never there also gives true.
bool TovFiles::ForceDeleteFile(StringView Filename) {
  const std::string path = ToOSPath(Filename);
  for (int attempt = 1; attempt <= 10; ++attempt) {
    ov::platform::SetReadOnly(path, false);
    if (!ov::platform::RemoveFile(path)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (attempt < 10 && !FileExists(Filename)) break;
  }
  return !FileExists(Filename);
}

bool TovFiles::MoveFileToRecycleBin(StringView SFileName) { return false; }

// Overwrites a file in place, renames it, empties it and removes it, in that order. A failure
// stops the process where it is, and the file then remains in a partly wiped or renamed state.
bool TovFiles::WipeFile(StringView SzFilename, int RewrittenTimes, int RenameTimes) {
  namespace fs = ov::platform;
  try {
    std::string path = ToOSPath(SzFilename);
    fs::RandomAccessFile file = fs::RandomAccessFile::OpenExisting(path);
    if (!file.IsOpen()) return false;
    std::vector<unsigned char> block(ov::kWipeBlock);
    std::uint64_t position = 0;
    int passes = RewrittenTimes;
    for (;;) {
      // Reading tells how many bytes the next block really has, so the passes cover exactly the
      // existing content and do not extend the file.
      const std::size_t got = file.ReadAt(position, block.data(), block.size());
      if (file.Error() != 0) return false;
      if (got == 0) break;
      // Zero or a negative number of passes means seven, which runs through all fixed values of
      // WipeValue once.
      if (passes <= 0) passes = 7;
      // One block gets all its passes before the next is read, so every pass has to write at the
      // same position; it moves on after the last one.
      for (int pass = 1; pass <= passes; ++pass) {
        std::fill_n(block.begin(), got, ov::WipeValue(pass));
        if (file.WriteAt(position, block.data(), got) != got) return false;
      }
      position += got;
    }
    // The patterns reach the disk before the file is emptied; left in the
    // cache, they would be dropped with it and the old blocks stay readable.
    if (!file.Sync() || !file.Close()) return false;

    const String folder = FolderPart(SzFilename);
    for (int i = 0; i < RenameTimes; ++i) {
      // The new names lie in the same folder. The path follows each rename, because the steps
      // after it must find the file under its latest name.
      std::string renamed = ToOSPath(folder + ov::AnsiToString(TovTools::CreateGuidStr()));
      if (!fs::MoveEntry(path, renamed, false)) return false;
      path = std::move(renamed);
    }
    // Opened anew under the last name and emptied before removal, so the folder entry that is
    // deleted no longer leads to the content or its size.
    fs::RandomAccessFile emptied = fs::RandomAccessFile::OpenExisting(path);
    if (!emptied.IsOpen() || !emptied.Truncate(0) || !emptied.Close()) return false;
    return fs::RemoveFile(path);
  } catch (...) {
    return false;
  }
}

void TovFiles::SecureDeleteFiles(StringView APath, StringView AFindMask, bool AWithSub, int RewrittenTimes,
                                 int RenameTimes) {
  // Refuses an empty path, which would otherwise become "/" and start at the root of the file
  // system.
  if (APath.empty() || AFindMask.empty()) return;
  try {
    String path(APath);
    if (!ov::IsPathDelimiter(path.back())) path += u'/';
    ov::SecureDeleteIn(path, AFindMask, AWithSub, RewrittenTimes, RenameTimes);
  } catch (...) {
  }
}

// --- Zip archives ------------------------------------------------------------------------

namespace ov {
namespace {

// More than this, declared or real, is taken for a zip bomb.
constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t(1) << 30;

struct ZipCloser {
  // Discarding throws away all pending changes without writing, so a function that returns early
  // leaves the archive on disk as it was.
  void operator()(zip_t* z) const noexcept { zip_discard(z); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const noexcept { zip_fclose(f); }
};

ZipArchive OpenZip(StringView path, int flags) {
  int error = 0;
  // A failure gives an empty pointer, for which the deleter is not run; the error code itself is
  // not passed on.
  return ZipArchive(zip_open(ToOSPath(path).c_str(), flags, &error));
}

// Writes the archive; the archive is gone afterwards either way.
bool CloseZip(ZipArchive& zip) {
  if (zip_close(zip.get()) != 0) return false;  // still open: the deleter discards it
  // Released and not reset: zip_close has already freed the archive, and the deleter would
  // otherwise discard it a second time.
  zip.release();
  return true;
}

// Adds Source (taken over by the archive, or freed here on failure) as Name,
// replacing an item of that name.
bool AddItem(zip_t* zip, zip_source_t* source, StringView name) {
  if (source == nullptr) return false;
  const std::string utf8 = StringToUtf8(name);
  if (utf8.empty() || zip_file_add(zip, utf8.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
    zip_source_free(source);
    return false;
  }
  return true;
}

// An item as it is unpacked: its path below the target as plain names.
struct ZipItem {
  zip_uint64_t Index = 0;
  std::vector<std::string> Parts;
  bool IsFolder = false;
  // The unpacked size the archive declares; ReadItems adds these up and UnpackItem holds the real
  // data to them.
  zip_uint64_t Size = 0;
};

bool IsLinkItem(zip_t* zip, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // Attributes that cannot be read count as a link, so the item is refused rather than taken for a
  // normal file.
  if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0) return true;
  // Archives written on Unix keep the file mode in the upper 16 bits. 0xA1FF0000 gives a mode of
  // 0xA1FF, whose type bits 0xA000 mean a link.
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// The item at Index, or nullopt for one that would leave the target: a link,
// an absolute name or one with a drive, a ".." anywhere.
std::optional<ZipItem> ReadItem(zip_t* zip, zip_uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  // The valid bits are asked before use, because name and size hold nothing dependable when their
  // bit is missing.
  if (zip_stat_index(zip, index, ZIP_FL_ENC_GUESS, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
      (st.valid & ZIP_STAT_SIZE) == 0 || IsLinkItem(zip, index))
    return std::nullopt;
  const std::string name = st.name;
  if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
  ZipItem item;
  item.Index = index;
  item.Size = st.size;
  // A folder item is recognised by its closing delimiter alone; the loop below drops that
  // delimiter.
  item.IsFolder = name.back() == '/' || name.back() == '\\';
  std::string part;
  // Ends one part of the name. Empty parts and "." vanish, so "a/./b//c.txt" becomes a, b, c.txt.
  // A ".." refuses the whole item, even in "a/../b", which would stay inside the target.
  const auto flush = [&]() -> bool {
    if (part == "..") return false;
    if (item.Parts.empty() && part.size() >= 2 && part[1] == ':') return false;  // "C:" and the like
    if (!part.empty() && part != ".") item.Parts.push_back(part);
    part.clear();
    return true;
  };
  for (const char c : name) {
    if (c == '/' || c == '\\') {
      if (!flush()) return std::nullopt;
    } else {
      part += c;
    }
  }
  // The last part has no delimiter behind it and needs its own flush. A name such as "./" leaves
  // no part at all and is refused.
  if (!flush() || item.Parts.empty()) return std::nullopt;
  return item;
}

// Every item of the archive, or nullopt when one of them is hostile or
// the whole would unpack to more than the limit.
std::optional<std::vector<ZipItem>> ReadItems(zip_t* zip, zip_int64_t count) {
  std::vector<ZipItem> items;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto item = ReadItem(zip, static_cast<zip_uint64_t>(i));
    if (!item) return std::nullopt;
    total += item->Size;
    // The single size is tested as well as the sum: a huge one could wrap the total around to a
    // small number.
    if (item->Size > kMaxUnpackedBytes || total > kMaxUnpackedBytes) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

// The bytes of the item into Out; false when they cannot be read, do not
// pass the archive's checks or exceed the size the item declares.
bool UnpackItem(zip_t* zip, const ZipItem& item, platform::NewFile& out) {
  // Streams one item into the new file and accepts it just when the byte count matches the
  // declared size exactly.
  std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(zip, item.Index, 0));
  if (!in) return false;
  std::vector<char> buffer(std::size_t(1) << 16);
  std::uint64_t written = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
    if (got < 0) return false;
    if (got == 0) break;
    written += static_cast<std::uint64_t>(got);
    // Stops as soon as more data comes than was declared, so the limit ReadItems checked on paper
    // also holds for what is really unpacked.
    if (written > item.Size) return false;
    if (!out.Write(buffer.data(), static_cast<std::size_t>(got))) return false;
  }
  // Closed by hand because the deleter would drop the answer of zip_fclose; release keeps it from
  // closing the item twice.
  return written == item.Size && zip_fclose(in.release()) == 0;
}

// Expects a target that ends in a delimiter. An item that fails ends the run, but files finished
// before it stay on disk and in contentFiles.
bool UnpackAll(StringView zipFile, const String& target, TStrings& contentFiles) {
  ZipArchive zip = OpenZip(zipFile, ZIP_RDONLY);
  if (!zip) return false;
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0) return false;
  // All items are checked before the first file is written, so one refused name or an excessive
  // total leaves the target without any unpacked file.
  const auto items = ReadItems(zip.get(), count);
  if (!items) return false;
  const std::string root = ToOSPath(target);
  for (const ZipItem& item : *items) {
    if (item.IsFolder) {
      // Folder items are created but not reported in contentFiles, which lists files alone.
      if (!platform::MakeFoldersBelow(root, item.Parts)) return false;
      continue;
    }
    String path = target;
    for (std::size_t i = 0; i < item.Parts.size(); ++i) {
      if (i > 0) path += u'/';
      path += Utf8ToString(item.Parts[i]);
    }
    // A file already in the target is not replaced; the item gets a numbered name such as
    // "a-2.txt", and that is the name reported.
    const String free = FreeName(path);
    // An empty answer means no name was available; going on would put an empty last part into the
    // path.
    if (free.size() <= target.size()) return false;
    // The free name differs from the item's path in its last part only.
    std::vector<std::string> parts = item.Parts;
    parts.back() = StringToUtf8(NamePart(free));
    platform::NewFile out = platform::NewFile::CreateBelow(root, parts);
    // Commit comes after all bytes have passed, so an item that fails half way is not accepted as
    // a finished file.
    if (!out.IsOpen() || !UnpackItem(zip.get(), item, out) || !out.Commit()) return false;
    contentFiles.Add(free);
  }
  return true;
}

}  // namespace
}  // namespace ov

bool TovFiles::AddFileToZip(StringView InFile, StringView ZipFile, AnsiStringView Data) {
  try {
    // Data can take the place of the file: InFile then just supplies the item's name and need not
    // exist.
    if (!FileExists(InFile) && TovStrings::IsEmptyA(Data, true)) return false;
    ov::ZipArchive zip = ov::OpenZip(ZipFile, ZIP_CREATE);
    // ZIP_CREATE also opens an archive that does not exist yet. Passing no comment removes one the
    // archive already had.
    if (!zip || zip_set_archive_comment(zip.get(), nullptr, 0) != 0) return false;
    // Data wins when it is not empty, even if InFile exists. The length -1 takes the file to its
    // end.
    zip_source_t* source = Data.empty()
                               ? zip_source_file(zip.get(), ToOSPath(InFile).c_str(), 0, -1)
                               : zip_source_buffer(zip.get(), Data.data(), Data.size(), 0);
    // Data stays alive until the archive is written, which happens here.
    return ov::AddItem(zip.get(), source, ov::NamePart(InFile)) && ov::CloseZip(zip);
  } catch (...) {
    return false;
  }
}

// Adds all files or none: the first missing one returns early, and the archive's deleter discards
// what was prepared.
bool TovFiles::AddFilesToZip(const TStrings& InFiles, StringView ZipFile) {
  try {
    ov::ZipArchive zip = ov::OpenZip(ZipFile, ZIP_CREATE);
    if (!zip || zip_set_archive_comment(zip.get(), nullptr, 0) != 0) return false;
    for (int i = 0; i < InFiles.Count(); ++i) {
      const String file = InFiles.Get(i);
      if (!FileExists(file)) return false;
      // Stored under the bare name, so files of the same name from different folders replace each
      // other and the last one remains. libzip reads the files when the archive is closed, so they
      // have to stay in place until then.
      if (!ov::AddItem(zip.get(), zip_source_file(zip.get(), ToOSPath(file).c_str(), 0, -1), ov::NamePart(file)))
        return false;
    }
    return ov::CloseZip(zip);
  } catch (...) {
    return false;
  }
}

bool TovFiles::GetFileFromZip(StringView Outfile, StringView ZipFile) {
  try {
    ov::ZipArchive zip = ov::OpenZip(ZipFile, ZIP_RDONLY);
    if (!zip || zip_get_num_entries(zip.get(), 0) < 1) return false;
    // Takes the first item alone and ignores any others. Its name is checked but not used, since
    // Outfile says where the content goes.
    const auto item = ov::ReadItem(zip.get(), 0);
    if (!item || item->IsFolder || item->Size > ov::kMaxUnpackedBytes) return false;
    ov::platform::NewFile out = ov::platform::NewFile::CreateBeside(ToOSPath(Outfile));
    return out.IsOpen() && ov::UnpackItem(zip.get(), *item, out) && out.Commit();
  } catch (...) {
    return false;
  }
}

// Unpacks a whole archive below TargetPath, which is created if needed. ContentFiles is emptied
// first and then names the files as really written, numbered ones included.
bool TovFiles::GetFilesFromZip(StringView ZipFile, StringView TargetPath, TStrings& ContentFiles) {
  try {
    const String target = CheckPathExt(TargetPath);
    ContentFiles.Clear();
    // An empty target is refused because item paths would then be resolved from the current
    // folder.
    if (target.empty()) return false;
    CreatePath(target, true);
    return ov::UnpackAll(ZipFile, target, ContentFiles);
  } catch (...) {
    return false;
  }
}

bool TovFiles::GetFilesFromZip(StringView ZipFile, StringView TargetPath, std::unique_ptr<TStringList>& ContentFiles) {
  // A list is created for the caller when there is none; an existing one is reused and emptied by
  // the overload called next.
  if (!ContentFiles) ContentFiles = std::make_unique<TStringList>();
  return GetFilesFromZip(ZipFile, TargetPath, *ContentFiles);
}
