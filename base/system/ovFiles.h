// The file toolbox: paths and folders, and the groups of file operations that
// build on them.
//
// Paths: "/" separates folders; a "\" (as in paths stored by Windows peers) is
// read as a separator too. A folder path the toolbox returns ends with "/".
// The folder part of a path is everything up to and including its last
// separator ("" when it has none); operations that work on "the folder part"
// take whatever follows it for a file name, so "/data/in" stands for "/data/".
// Names compare exactly: the file system tells upper from lower case.
//
// Contract shared by every operation unless its comment says otherwise:
// stateless, reentrant, safe from any thread; failures are reported through
// the result (false, -1, "") and nothing is raised. Operations on folders are
// not atomic against other processes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/system/ovDateTime.h"
#include "base/text/ovStringList.h"
#include "base/text/ovText.h"
#include "base/text/ovTypes.h"

// A handle as an unsigned integer of pointer width.
using NativeUInt = std::uintptr_t;

namespace ov {

// Attribute bits of directory-search entries. On Linux: hidden is a name that
// begins with "."; archive marks every regular file; system marks whatever is
// neither a regular file nor a real folder (devices, pipes, sockets, dangling
// links and links to folders); read-only a file its owner may not write;
// symlink an entry that is a link.
inline constexpr std::uint32_t faReadOnly = 0x01;
inline constexpr std::uint32_t faHidden = 0x02;
inline constexpr std::uint32_t faSysFile = 0x04;
inline constexpr std::uint32_t faVolumeID = 0x08;
inline constexpr std::uint32_t faDirectory = 0x10;
inline constexpr std::uint32_t faArchive = 0x20;
inline constexpr std::uint32_t faNormal = 0x80;
inline constexpr std::uint32_t faSymLink = 0x400;
inline constexpr std::uint32_t faAnyFile = 0x1FF;

// The handle value CreateFileLock gives when it fails.
inline constexpr NativeUInt kInvalidFileLock = ~NativeUInt(0);

struct SearchEntry {
  String Name;  // the bare name, no folder
  std::uint32_t Attr = 0;
};

// The entries of the folder part of Pattern whose names match its name part
// ("*" any run, "?" one character, exact case; a trailing ".*" also matches
// names without an extension, so "*.*" matches all). An entry carrying
// faHidden, faSysFile, faVolumeID or faDirectory is returned only when Filter
// holds that bit too. "." and ".." are never returned. Entries come sorted by
// name (upper-cased first, then exact). A pattern without wildcards looks at
// that one entry only. Empty when nothing matches or the folder cannot be read.
std::vector<SearchEntry> FindEntries(StringView Pattern, std::uint32_t Filter);

// The open-mode word of file streams: the access in the low four bits (0 read,
// 1 write, 2 read and write), the sharing in the next four (0 or 0x10 nobody
// else, 0x20 others may read, 0x30 others may write, 0x40 anybody); fmCreate
// creates or empties the file for reading and writing, shared with nobody. A
// distinct type, so that a mode is never taken for a size. On Linux sharing
// is kept with flock: a reader that lets others read takes a shared lock,
// every other restricted opener an exclusive one, and "anybody" none; openers
// that take no lock are not kept out.
enum class FileMode : std::uint16_t {};
inline constexpr FileMode fmOpenRead{0x0000};
inline constexpr FileMode fmOpenWrite{0x0001};
inline constexpr FileMode fmOpenReadWrite{0x0002};
inline constexpr FileMode fmShareExclusive{0x0010};
inline constexpr FileMode fmShareDenyWrite{0x0020};
inline constexpr FileMode fmShareDenyRead{0x0030};
inline constexpr FileMode fmShareDenyNone{0x0040};
inline constexpr FileMode fmCreate{0xFF00};
constexpr FileMode operator|(FileMode a, FileMode b) noexcept {
  return FileMode(static_cast<std::uint16_t>(static_cast<std::uint16_t>(a) | static_cast<std::uint16_t>(b)));
}

// The digest text (TovMD5) of the whole file FileName, read with AccessMode.
// Raises Exception "MD5 self test failed" when the self-test fails and "file "
// + FileName + " not found" when FileExists is false. When the file cannot be
// read whole (a sharing conflict, a read error) nothing is raised:
// WholeFileRead becomes false and the digest is that of the bytes read, of
// empty input when the file did not open.
AnsiString FileDigest(StringView FileName, std::uint16_t AccessMode, bool& WholeFileRead);

// True for "/" and "\".
bool IsPathDelimiter(Char c) noexcept;
// Everything up to and including the last separator; "" when there is none.
String FolderPart(StringView Path);
// Everything after the last separator (the whole path when there is none).
String NamePart(StringView Path);
// The path as the kernel takes it: every "\" turned into "/", UTF-8.
std::string ToOSPath(StringView Path);

}  // namespace ov

// What a copy or move does when its destination may exist already; each
// operation's reading of it is in its comment. "Same" means the destination
// exists (TovFiles::FileExists) and has the content of the source
// (TovFiles::CompareFile); a "free name" is TovFiles::GetFreeFileName of the
// destination with 99999999 and "-" (the destination itself when free, else
// name-2, name-3 ... before the extension).
enum class TovEXISTS_MODE { IF_SAME_DO_NOTHING, OVERWRITE, UNIQE_FILENAME, IF_NOT_SAME_USE_UNIQUE_FILE_NAME };

// Bit of the CopyFlags of TovFiles::CopyFile32: fail when the destination exists.
inline constexpr std::uint32_t COPY_FILE_FAIL_IF_EXISTS = 0x1;

class TovFiles {
 public:
  TovFiles() = delete;

  // --- Paths and folders ------------------------------------------------------

  // Path trimmed (toolbox trim); "" stays ""; otherwise it ends with a
  // separator ("/" appended when it ends with neither "/" nor "\").
  static String CheckPathExt(StringView Path);
  // Path trimmed; one trailing separator removed when there is one.
  static String ErasePathExt(StringView Path);
  // InPath with its "%" placeholders replaced (TovStrings::
  // CheckDefaultPlaceHolders with UserName and HostName, empty ones meaning
  // the process's user and the computer), then through CheckPathExt when
  // CheckPathSuffix is set. Raises what the placeholders raise.
  static String BuildPathStr(StringView InPath, bool CheckPathSuffix, StringView UserName, StringView HostName);
  // True when the folder part of Path is an existing folder; links to
  // folders count. False for a path without a separator.
  static bool PathExists(StringView Path);
  // True when Path (wildcards allowed in its name part) names at least one
  // regular file that is not hidden; folders and system entries never count.
  static bool FileExists(StringView Path);
  // False when FileExists is false. Otherwise true when the file cannot be
  // opened for reading and writing under an exclusive lock: a file locked by
  // CreateFileLock or FileIsInUse's own probe, a read-only file, a file the
  // process may not write. A file that opens is closed again at once. Only
  // openers that lock are noticed; Linux keeps no one else out of a file.
  static bool FileIsInUse(StringView FileName);
  // Creates the folder part of Path level by level (each prefix ending at a
  // separator, the root included). With CheckExistence an existing folder
  // gives true at once. Otherwise the result is that of creating the deepest
  // level: false when it existed already or could not be made. A failure
  // does not stop the walk; levels made on the way stay. False for a path
  // without a separator.
  static bool CreatePath(StringView Path, bool CheckExistence);
  // Removes the folder part of Path, which must be empty; with Recursive that
  // folder and every folder below it (GetPathList order, deepest first),
  // which must hold no files: files are never deleted. True when no removal
  // failed.
  static bool DeletePath(StringView Path, bool Recursive);
  // Appends the sub-folders of the folder part of Root as Root + name + "/";
  // with AddRoot Root's folder part first; with Recursive each folder is
  // followed at once by its whole subtree. A folder already in PathList
  // (exact comparison) is neither appended nor searched again. Links to
  // folders are not listed. Always true.
  static bool GetPathList(StringView Root, TStrings& PathList, bool AddRoot, bool Recursive);
  // Appends the bare names (no folder, no separator) of the real folders
  // directly below Root (made to end with a separator). Always true.
  static bool GetFlatPathList(StringView Root, TStrings& PathList);
  // Appends the sub-folders of SSearchPath (which must end with a separator)
  // as SSearchPath + name + "/", skipping every path that contains an entry of
  // IgnorePathes (case ignored; IgnorePathes may be null); with AddRoot
  // SSearchPath first. When SSearchPath itself contains an ignored entry
  // nothing is added and the result is false. With Recusive each level's
  // folders are followed by the subtrees of each in turn. No duplicate check.
  // Links to folders are not listed. ResultList is in update mode meanwhile.
  // True when ResultList is not empty afterwards (earlier entries count).
  static bool GetSubDirs(StringView SSearchPath, TStrings& ResultList, const TStrings* IgnorePathes, bool Recusive,
                         bool AddRoot);
  // True when Path (a separator added when missing) is an existing folder
  // that holds nothing; false for a missing folder.
  static bool DirectoryIsEmpty(StringView Path);
  // Removes Path when it is an empty folder (a link to a folder is not
  // removed); true when it was removed.
  static bool DeleteDirectoryIsEmpty(StringView Path);
  // The user's folder for a shell folder id, without a trailing separator;
  // "" for an id without a Linux counterpart or when the home folder is
  // unknown. Not created. Ids: 0 and 16 desktop, 5 documents, 13 music, 14
  // videos, 21 templates, 39 pictures (the XDG user dirs; the home folder when
  // not configured, the desktop ~/Desktop); 26 $XDG_CONFIG_HOME, 28
  // $XDG_DATA_HOME, 32 $XDG_CACHE_HOME (their XDG defaults below home); 35
  // /var/lib; 40 the home folder.
  static String GetSpecialFolder(int Folder);
  // $TMPDIR, else /tmp, through CheckPathExt.
  static String GetTempPath();
  // The system folder, "/", whether UserSpecific or not (Linux has no
  // Windows folder and no per-user one).
  static String GetWinPath(bool UserSpecific);
  // Path unchanged when not longer than Maxlen; otherwise leading folders,
  // ".../" and the file name, the folders kept while they fit within
  // Maxlen - (file name length) - 4. The result may exceed Maxlen when the
  // file name alone is long.
  static String ShortPath(StringView Path, int Maxlen);
  // Linux has no short names: SLongName itself when something exists there.
  // Raises Exception "unable to determine short path name from " + SLongName
  // when nothing does.
  static String GetShortDOSPath(StringView SLongName);
  // Bytes free for the user on the file system holding Path (trimmed), with
  // InMB whole MiB; -1 when Path is empty or cannot be examined.
  static std::int64_t GetFreeDiskSpace(StringView Path, bool InMB);
  // Opens the existing file for writing under an exclusive lock that
  // FileIsInUse and other CreateFileLock calls respect; never creates it. The
  // handle, or ov::kInvalidFileLock. Release it with ReleaseFileLock.
  static NativeUInt CreateFileLock(StringView FileName);
  // Closes a handle of CreateFileLock; true when it was open.
  static bool ReleaseFileLock(NativeUInt Handle);

  // --- File contents, comparison and file lists ------------------------------
  //
  // Contents move byte for byte: no conversion, NUL bytes included, no length
  // limit but memory. The list operations take each file's age or date with a
  // search of its own.

  // Writes Data to FileName: without Append (or with Append when nothing is
  // there) the file is created or emptied (fmCreate); with Append it is opened
  // for reading and writing, shared with nobody, and Data goes to its end.
  // With MD5Check the whole resulting file is then digested (shared for
  // reading) and must equal MD5 exactly (upper-case hex). True on success;
  // false on any failure, the file staying as far as it was written. Never
  // raises.
  static bool SaveStringToFile(StringView FileName, AnsiStringView Data, bool Append, bool MD5Check,
                               AnsiStringView MD5);
  // The whole file into Data: read shared with readers only
  // (fmShareDenyWrite), with AccessMode, or at most MaxSize bytes (a MaxSize
  // of 0 or below gives "" and true for an existing file). True on success;
  // false for a missing file, a sharing conflict or a short read, Data then
  // holding what was read. Never raise.
  static bool LoadFileToString(StringView FileName, AnsiString& Data);
  static bool LoadFileToString(StringView FileName, AnsiString& Data, ov::FileMode AccessMode);
  static bool LoadFileToString(StringView FileName, AnsiString& Data, int MaxSize);
  // Appends the whole first file to the end of the second (both opened shared
  // with nobody); the first stays unchanged. False when FileExists is false
  // for either. Raises EFOpenError when either cannot be opened and
  // EWriteError when the second cannot take all bytes.
  static bool MergeFiles(StringView FirstFileName, StringView SecondFileName);
  // Creates an empty file when nothing is there and answers true; false when
  // anything (a hidden file or a folder too) exists there or creation fails.
  static bool CreateBlankFile(StringView Filename);
  // True when both files can be read whole and have equal digest texts; a
  // file that cannot be read compares unequal to everything. Raises as
  // ov::FileDigest: "file <name> not found" for a missing file.
  static bool CompareFile(StringView FileOne, StringView FileTwo);
  // As above, but raises Exception "File 1 not exists" / "File 2 not exists"
  // for a missing file whose check flag is set, answers false for any other
  // missing file, and with CompareFileName false when the two names (after
  // the last separator) differ other than in case.
  static bool CompareFile(StringView FileOne, StringView FileTwo, bool CheckFileExistsOne, bool CheckFileExistsTwo,
                          bool CompareFileName);
  // Appends the files of the pattern Path (folder part + name pattern, every
  // entry but folders, hidden and system files included) whose attribute
  // bits share one with Attributes, as folder part + name: with Minutes 0
  // all, otherwise with faYounger those at most Minutes old, with faOlder
  // those at least that old (GetFileAgeInMinutes). A TStringList is switched
  // to sorted with duplicates ignored first. With MaxFiles 1 or more the walk
  // stops once FileList holds MaxFiles entries (earlier entries count; the
  // first match is always taken). Returns the files taken, those a sorted
  // list dropped as duplicates included. Never raises.
  static std::uint32_t GetFileListByFileAgeInMinutes(StringView Path, std::uint32_t Minutes, TStrings& FileList,
                                                     TFileAge FileAge, int Attributes, int MaxFiles);
  // Days 0 is no limit; D days reach back to the midnight D - 1 days before
  // the last one: (D - 1) * 1440 plus the minutes of today so far. Then as
  // the minutes form; 0 on an error.
  static std::uint32_t GetFileListByFileAgeInDays(StringView Path, std::uint32_t Days, TStrings& FileList,
                                                  TFileAge FileAge, int Attributes, int MaxFiles);
  // As GetFileListByFileAgeInMinutes without attribute test or limit: files
  // at least FromMinutes (0: no bound) and at most ToMinutes (0: no bound) old.
  static std::uint32_t GetFileListByFileAgeBetweenInMinutes(StringView Path, std::uint32_t FromMinutes,
                                                            std::uint32_t ToMinutes, TStrings& FileList);
  // The days of GetFileListByFileAgeInDays turned into minutes for the form
  // above; 0 on an error.
  static std::uint32_t GetFileListBetweenFileAgeInDays(StringView Path, std::uint32_t FromDays, std::uint32_t ToDays,
                                                       TStrings& FileList);
  // As the between form, files whose GetFileDateTime lies in FromDate ..
  // ToDate and whose name matches the name pattern of Path (EqualsFileName).
  static std::uint32_t GetFileListByFileAgeBetweenDate(StringView Path, TDateTime FromDate, TDateTime ToDate,
                                                       TStrings& FileList);
  // For each entry A of AllowedList whose "." + A matches the file type E of
  // AFilePath (GetFileExtention) taken as a pattern (trimmed, case ignored,
  // "*" a wildcard only with IsStarReplacerAllowed), AFilePath with every E
  // replaced by "." + A is appended when it then ends with "." + A. True when
  // something was appended and no matching entry failed that last test.
  static bool GetFilePathesWithTypesInList(StringView AFilePath, const TStrings& AllowedList,
                                           TStrings& FilePathesResult, bool IsStarReplacerAllowed);
  // Appends GetFileExtention of every path; the count of ResultList after.
  static int GetFileTypesFromPathList(const TStrings& PathList, TStrings& ResultList);
  // True when an entry, a path pattern, finds anything on disk (folders and
  // hidden entries too); false for an empty list.
  static bool FileTypeExists(const TStrings& FileList);
  // The same for Path + each entry; Path must end with a separator.
  static bool FileTypeExists(StringView Path, const TStrings& FileNameList);
  // Appends the entries of AllowedList (with their dots: ".txt") equal, both
  // trimmed and case ignored, to the file type of AFileName; all of them when
  // IsStarReplacerAllowed and that type is "*". True when one was appended.
  static bool GetValidFileTypesInList(StringView AFileName, const TStrings& AllowedList, TStrings& IncludedFileTypes,
                                      bool IsStarReplacerAllowed);

  // --- File names, extensions and MIME types ----------------------------------
  //
  // The extension of a name is the text from the last "." of its name part
  // (after the last separator) to its end, dot included; "" when the name
  // part has no dot.

  // Str without the characters 0 to 31, " * / : < > ? \ | and 127; a longer
  // result than 256 characters is cut to its name's first 256 - (extension
  // length) characters (at least 1; "_" for an empty name) followed by the
  // extension, of that at most 256 characters.
  static String ConvertToFileName(StringView Str);
  // The name part without its extension ("" for a name like ".profile").
  static String ExtractPureFileName(StringView Path);
  // The text from the last "." of the whole path to its end (a dot in a
  // folder name counts); the whole path when it holds no dot.
  static String GetFileExtention(StringView FilePath);
  // Extension trimmed; a non-empty result gets a leading "." when it has none;
  // with ToLowercase lower-cased.
  static String CheckFileExtension(StringView Extension, bool ToLowercase);
  // The name part of PathWithoutMask matches that of PathPossibleWithMask
  // ("*" any run, "?" one character), both trimmed, case ignored.
  static bool EqualsFileName(StringView PathWithoutMask, StringView PathPossibleWithMask);
  // The first free candidate (FileExists false) of Destination (without
  // AlwaysAddId), then name + Separator + 2, 3, ... + extension (from 1 with
  // AlwaysAddId; six digits with WithLeadingZero), the counter stopping at
  // MaxRetry; after that name + Separator + the local time
  // "yyyymmddhhnnsszzz" + extension until one is free. "" when the free
  // candidate is too long for the file system. Nothing is reserved.
  static String GetFreeFileName(StringView Destination, std::uint32_t MaxRetry, StringView Separator, bool AlwaysAddId,
                                bool WithLeadingZero);
  // A free name (GetFreeFileName with 99999999, "-") in the folder of
  // Destination for the entries of FileList whose extensions are listed in
  // ValidExtensions ("pdf, tif", dots and blanks ignored, "*" for all; names
  // without extension always count): "Document" when none, the one file's
  // name, or the names joined by ", " (each cut to MaxFilenameLength + "..."),
  // the whole cut to MaxFinalLength + "..."; then NewExtension
  // (CheckFileExtension, lower case). FileList is not changed.
  static String DetermineNewFilename(StringView Destination, const TStrings& FileList, StringView ValidExtensions,
                                     StringView NewExtension, int MaxFilenameLength, int MaxFinalLength);
  // Creates an empty file "~" + hex number + ".TMP" in TempDirectory and
  // returns TempDirectory + that name without ".TMP", padded with "0" to
  // eight characters, + "." + Ext. The created file stays; the returned path
  // is not created. Raises Exception with the system's message when no file
  // can be created there.
  static String CreateUniqueFilename(StringView TempDirectory, StringView Ext);
  // The content type of the extension of FileName (lower-cased, no dot) from
  // the table of ovMimeTable.h ("application/octet-stream" for none), else the
  // value "Content Type" of HKEY_CLASSES_ROOT "." + extension, else Default.
  static String GetMIMEType(StringView FileName, StringView Default);
  // The first key of MimeType (lower-cased) in the table; for an unknown type
  // or one with the empty key the value named MimeType of HKEY_LOCAL_MACHINE
  // "SOFTWARE\orven\System\ContentTypes"; "" when there is none.
  static String GetExtensionFromMimeType(StringView MimeType);

  // --- File sizes, time stamps and owner ---------------------------------------
  //
  // Times are local TDateTime values. The date operations (GetFileDateTime,
  // GetFileAgeInMinutes, SetFileDate, TouchFile) work in two-second steps and
  // only for the years 1980 to 2107; the others keep milliseconds. "The first
  // entry" of a name (wildcards allowed) is the first FindEntries gives with
  // every entry kind admitted.

  // Size of the first entry (0 for anything but a regular file); 0 for an
  // empty Name or when nothing is found.
  static std::int64_t GetSizeOfFile(StringView Name);
  // 0 when FileExists is false (so also for a hidden file); else the size of
  // the first entry.
  static std::int64_t GetFileSize(StringView SzFile);
  // Size of the first entry; -1 when nothing is found.
  static std::int64_t GetFileSizeEx(StringView SzFile);
  // B / 1024, / 1048576, / 1073741824 with exactly two decimals, "." as the
  // decimal point whatever the locale, halves rounded away from zero.
  static AnsiString ByteToKb(std::int64_t B);
  static AnsiString ByteToMb(std::int64_t B);
  static AnsiString ByteToGb(std::int64_t B);
  // B split into whole GB, MB, KB and bytes ("1GB 0MB 0KB 1Bytes"), from the
  // first part above 0 on; the bytes alone read "1023Byte". A negative B is
  // bytes only.
  static String ByteToStr(std::int64_t B);
  // Creation / last-write time of the first entry, with milliseconds. Raise
  // Exception "FileTime Convert Error" when nothing is found and EConvertError
  // when the time cannot be converted. Where the file system keeps no birth
  // time, the earlier of the last-write and status-change times stands in.
  static TDateTime GetFileCreationDate(StringView Fname);
  static TDateTime GetFileChangeDate(StringView Fname);
  // As GetFileCreationDate, but 0 instead of raising.
  static TDateTime GetCreationTimeOfFile(StringView AFileName);
  // Last-write time of the first entry in two-second steps; 0 when nothing is
  // found or the time lies outside 1980 to 2107.
  static TDateTime GetFileDateTime(StringView FileName);
  // Whole minutes since GetFileDateTime, rounded to the nearest (halves to the
  // even one); measured between instants, so a change of the UTC offset in
  // between does not count. 0 on any error, a missing file included.
  static std::int64_t GetFileAgeInMinutes(StringView FileName);
  // Sets the one time Times names to DateTime (milliseconds kept) on an
  // existing file or folder. False when it is missing, read-only, locked by
  // another opener, when DateTime cannot be converted, and always for
  // ftCreation: Linux keeps no settable creation time.
  static bool SetFileTimesHelper(StringView FileName, TDateTime DateTime, TFileTimes Times);
  static bool SetFileLastWriteDate(StringView FileName, TDateTime DateTime);
  static bool SetFileLastAccessDate(StringView FileName, TDateTime DateTime);
  static bool SetFileCreationDate(StringView FileName, TDateTime DateTime);
  // Sets the last-write time of an existing regular file to NewDate rounded
  // down to an even second; false when it cannot be opened, is locked or
  // NewDate lies outside 1980 to 2107.
  static bool SetFileDate(StringView FileName, TDateTime NewDate);
  // Sets the last-write time of an existing file or folder to now (two-second
  // steps); false, creating nothing, when it is missing.
  static bool TouchFile(StringView FileName);
  // Carries the source's last-write time (GetFileChangeDate) to the
  // destination through SetFileDate. True unless an error is raised, such as
  // the "FileTime Convert Error" of a missing source; the setter's result is
  // not looked at.
  static bool CopyFileDateAttribute(StringView SourceFilePath, StringView DestinationFilePath);
  // Carries the creation time (GetCreationTimeOfFile, SetFileCreationDate)
  // and the last-write time (GetFileChangeDate, SetFileLastWriteDate). True
  // unless an error is raised; the setters' results are not looked at.
  static bool CopyFileAllDateAttribute(StringView SourceFilePath, StringView DestinationFilePath);
  // The account owning the file or folder: Domain the upper-case computer
  // name, Username the user name. True when both were found; otherwise both
  // stay unchanged.
  static bool GetFileOwner(StringView FileName, String& Domain, String& Username);

  // --- Copying, moving and deleting files ------------------------------------
  //
  // A copy takes the content, the permission bits and the last-write time
  // (so the read-only attribute and the date travel with it); links are
  // followed. A copy that replaces a file writes a new one beside it and
  // renames it over the old, which stays whole until then; a read-only
  // destination is never replaced. A failed copy leaves no partial file.
  // A move renames (across file systems: copies, then deletes the source).
  // The "tree" operations take a source pattern: a folder part and a name
  // pattern ("*" and "?"), and walk that folder, with SubFolders also every
  // real folder below it (GetPathList order), each into the matching folder
  // below the destination folder (made as needed). They take plain files
  // only: no folders, hidden files, links to folders or devices. Failures are
  // reported through the result unless a comment names an exception; the
  // tree operations go on after a failed file; nothing is rolled back.

  // Copies one file, failing when Destination exists. True on success.
  static bool CopyFile32(StringView Source, StringView Destination);
  // The same; CopyFlags 0 replaces an existing Destination,
  // COPY_FILE_FAIL_IF_EXISTS fails on it.
  static bool CopyFile32(StringView Source, StringView Destination, std::uint32_t CopyFlags);
  // A flags value must be unsigned: a plain int would otherwise pick the
  // SubFolders form below.
  template <typename T>
  static bool CopyFile32(StringView Source, StringView Destination, T CopyFlags) = delete;
  // One file by mode. IF_SAME_DO_NOTHING: true without copying when the
  // files are the same, else a copy over Destination. OVERWRITE: a copy over
  // Destination. UNIQE_FILENAME: CopyFileWithUniqueFileName.
  // IF_NOT_SAME_USE_UNIQUE_FILE_NAME: true without copying when the same,
  // else CopyFileWithUniqueFileName. Raises Exception "file <Source> not
  // found" when Source is missing while Destination exists in the modes that
  // compare.
  static bool CopyFile32(StringView Source, StringView Destination, TovEXISTS_MODE ExistMode);
  // Tree copy of the pattern Source into the folder part of Destination,
  // replacing existing files; the number of files copied.
  static int CopyFile32(StringView Source, StringView Destination, bool SubFolders);
  // One file through streams: the source opened shared with nobody, the
  // destination created (an existing one emptied) shared with nobody. "Same"
  // here also needs equal file names (case ignored). IF_SAME_DO_NOTHING: true
  // without copying when the same, else a copy over Destination. OVERWRITE: a
  // copy over Destination. UNIQE_FILENAME: a copy to the free name (never
  // over an existing file). IF_NOT_SAME_USE_UNIQUE_FILE_NAME: true without
  // copying when the same, else a copy to the free name. False for a missing
  // source. Raises EFOpenError, EFCreateError, EReadError or EWriteError when
  // the streams fail (what was written stays).
  static bool StreamCopyFile(StringView Source, StringView Destination, TovEXISTS_MODE ExistMode);
  // Copies Source below DestinationStartPath keeping its path: the path from
  // its first separator on (trimmed) appended to DestinationStartPath, runs
  // of separators after the first character reduced to one; the folders are
  // made. A destination of 255 characters or more raises Exception
  // "destination path to long" with ErrorWhenPathToLong, else is tried
  // anyway (CopyFileKeepingPath32 then ignores ExistMode and fails on an
  // existing file) with every error giving false. The Stream form copies
  // with StreamCopyFile, the other with the mode CopyFile32. Below the
  // length limit the errors of the copy reach the caller.
  static bool StreamCopyFileKeepingPath(StringView Source, StringView DestinationStartPath, bool ErrorWhenPathToLong,
                                        TovEXISTS_MODE ExistMode);
  static bool CopyFileKeepingPath32(StringView Source, StringView DestinationStartPath, bool ErrorWhenPathToLong,
                                    TovEXISTS_MODE ExistMode);
  // One-way mirror of the pattern Source into the folder Destination: every
  // matching file copied (replacing; without OverWrite a destination file of
  // the same GetFileDateTime is skipped), then every matching destination
  // file without a source counterpart deleted (read-only ones stay) and
  // every destination folder whose source folder is gone removed when empty.
  // ExclusionPaths (may be null): folder paths as the walk names them; its
  // entries are upper-cased in place, and a source folder whose upper-cased
  // path it holds is not copied (the folders below it are, unless listed too;
  // the delete pass ignores the list). With RaiseExceptions a failed copy
  // raises Exception "copy file <source> to <destination> failed (<system
  // message>)". When the source folder is missing or cannot be read nothing
  // at all happens. The number of files copied.
  static int SyncCopyFile32(StringView Source, StringView Destination, bool SubFolders, bool OverWrite,
                            bool RaiseExceptions, TStrings* ExclusionPaths);
  // Moves or renames one file (or folder); an existing Destination is never
  // replaced. True on success.
  static bool MoveFile32(StringView Source, StringView Destination);
  // Tree move like the tree copy, with the one-file MoveFile32 (existing
  // files stay where they are, and so do their sources). IgnoreFileAttributes
  // takes hidden files too, moving read-only ones and keeping the attribute.
  // DeleteSourcePaths removes the source folders that are empty afterwards,
  // deepest first. The number of files moved.
  static int MoveFile32(StringView Source, StringView Destination, bool SubFolders, bool IgnoreFileAttributes,
                        bool DeleteSourcePaths);
  // Clears the read-only attribute of Source and moves it to the free name
  // of Destination. True on success.
  static bool ForceMoveFile32(StringView Source, StringView Destination);
  // One file by mode; the last-write time goes with it. IF_SAME_DO_NOTHING:
  // nothing when the same (result ""), else a move to the free name.
  // OVERWRITE: a move that replaces Destination; "" when it cannot (a
  // read-only file, a folder). UNIQE_FILENAME: a move to the free name.
  // IF_NOT_SAME_USE_UNIQUE_FILE_NAME: when the same, Source is deleted
  // (ForceDeleteFile) and the result is Destination; else a move to the free
  // name. The destination used, "" when nothing was moved. Raises Exception
  // "FileTime Convert Error" for a missing Source.
  static String ForceMoveFile32(StringView Source, StringView Destination, TovEXISTS_MODE ExistMode);
  // The free name of DestinationPath when it exists, then CopyFile32 /
  // MoveFile32, failing when that name exists meanwhile. True on success.
  static bool CopyFileWithUniqueFileName(StringView SourceFilepath, StringView DestinationPath);
  static bool MoveFileWithUniqueFileName(StringView SourceFilepath, StringView DestinationPath);
  // As MoveFileWithUniqueFileName; the destination used, "" on failure.
  static String MoveAndGetFileWithUniqueFileName(StringView SourceFilepath, StringView DestinationPath);
  // Deletes the plain files of the pattern Source (with Subfolder also in
  // every folder below) with ForceDeleteFile: all of them for AgeInMin 0,
  // else those at least AgeInMin minutes old (GetFileAgeInMinutes); with
  // RetainExecutables not those ending in .dll, .exe, .com or .sys (case
  // ignored). Folders stay. The number deleted.
  static int DeleteFile32(StringView Source, std::uint32_t AgeInMin, bool Subfolder, bool RetainExecutables);
  // Clears the read-only attribute and deletes the file (or link), up to ten
  // attempts with 100 ms waits after each failed one; blocks the caller
  // meanwhile. True when FileExists is false afterwards.
  static bool ForceDeleteFile(StringView Filename);
  // There is no recycle bin on a headless server: always false, nothing
  // happens.
  static bool MoveFileToRecycleBin(StringView SFileName);
  // Overwrites the file block by block (65,536 bytes), RewrittenTimes passes
  // per block (0 or less: 7): 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xF6, then
  // one random capital letter per block and pass; renames it RenameTimes times
  // to a new GUID text in its folder; empties and deletes it. False when it
  // cannot be opened (missing, read-only, a link, in use: then nothing
  // happens) or any step fails (the file then stays as far as it got).
  static bool WipeFile(StringView SzFilename, int RewrittenTimes, int RenameTimes);
  // WipeFile for every entry of APath (a separator added when missing)
  // matching AFindMask, with AWithSub also in every real folder below;
  // nothing for an empty APath or AFindMask. Folders stay.
  static void SecureDeleteFiles(StringView APath, StringView AFindMask, bool AWithSub, int RewrittenTimes,
                                int RenameTimes);

  // --- Zip archives ---------------------------------------------------------
  //
  // Items are named by the file-name part of their source. Unpacking never
  // writes outside its target: an archive holding an item named with "..",
  // an absolute name, a drive, or a link is refused whole, as is one that
  // would unpack to more than 1 GiB (declared or real), before anything is
  // written. Nothing raises; every failure gives false.

  // Adds one item to ZipFile (created when missing): the bytes of Data when
  // it holds any, else the content of InFile; an item of that name already
  // there is replaced. False, and no archive made, when InFile is missing
  // and Data holds nothing but characters up to 0x20.
  static bool AddFileToZip(StringView InFile, StringView ZipFile, AnsiStringView Data);
  // Adds one item per listed file, in list order; false, the archive left as
  // it was, when one of them cannot be read.
  static bool AddFilesToZip(const TStrings& InFiles, StringView ZipFile);
  // Unpacks the first item to the path Outfile (replacing a file there).
  static bool GetFileFromZip(StringView Outfile, StringView ZipFile);
  // Unpacks every item below TargetPath (made when missing), each under its
  // free name, so nothing is overwritten and a second item of one name
  // becomes name-2; ContentFiles is cleared and receives the paths written.
  // Folder items make folders. After a failure half-way ContentFiles holds
  // what was unpacked, which stays. The second form creates the list when it
  // holds none and hands it to the caller.
  static bool GetFilesFromZip(StringView ZipFile, StringView TargetPath, TStrings& ContentFiles);
  static bool GetFilesFromZip(StringView ZipFile, StringView TargetPath, std::unique_ptr<TStringList>& ContentFiles);

  // --- User folders ---------------------------------------------------------

  // TovTools::GetSpecialFolderPath(28) followed by "Temp/"; "Temp/" alone when
  // that folder is unknown.
  static String GetUserTempPath();
};
