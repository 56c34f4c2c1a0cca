/*
 * Checks how TovFiles packs files into zip archives and unpacks them again, including archives
 * that it has to refuse. The archives are written and read back with direct libzip calls, so
 * packing and unpacking are tested separately and not against each other. ForgeFirstSize changes
 * the bytes of a finished archive, because libzip itself would write the true size. For a refused
 * archive the tests look at the result and also at the disk, where neither a part nor a helper
 * file may remain.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/system/ovFiles.h"
#include "base/system/ovFilesTestSupport.h"

namespace {

using ov::test::TovFilesTest;
namespace sfs = std::filesystem;

// The name goes into the archive as it stands, which makes it possible to build items with unusual
// paths.
struct Item {
  std::string name;
  std::string data;
  bool link = false;  // marked as a Unix symbolic link
};

// An archive written with the library itself, items in the given order.
void WriteZip(const std::string& path, const std::vector<Item>& items, zip_int32_t method = ZIP_CM_STORE) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  // A failing ASSERT leaves only the function it stands in, and that function must return void;
  // the calling test goes on.
  ASSERT_NE(zip, nullptr);
  for (const Item& item : items) {
    // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so the
    // items have to live until then.
    zip_source_t* source = zip_source_buffer(zip, item.data.data(), item.data.size(), 0);
    const zip_int64_t index = zip_file_add(zip, item.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << item.name;
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), method, 0);
    // The file mode of a Unix item sits in the upper 16 bits of its external attributes. The data
    // of such an item is the path the link leads to.
    if (item.link)
      zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
  }
  ASSERT_EQ(zip_close(zip), 0);
}

// Name and content of every item, read with the library.
std::vector<std::pair<std::string, std::string>> ReadZip(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> out;
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  // An archive that cannot be opened gives an empty list, which then fails the comparison in the
  // test.
  if (zip == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
    // st.size is the unpacked size, so the whole item fits into one read.
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, data.data(), data.size());
    zip_fclose(f);
    out.emplace_back(st.name, data);
  }
  // zip_discard closes the archive without writing anything back.
  zip_discard(zip);
  return out;
}

// Sets the uncompressed size of the first item, in its local header and in
// the central directory, to Size.
void ForgeFirstSize(const std::string& path, std::uint32_t size) {
  std::string bytes = ov::test::ReadFileBytes(path);
  const auto put = [&](std::size_t at) {
    // Zip numbers are stored with the lowest byte first: 1000 is 0x3E8 and becomes E8 03 00 00.
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
  // The format puts the uncompressed size at byte 22 of a local header and at byte 24 of a central
  // record. Both are changed so that the two places agree.
  put(22);
  // The first central record belongs to the first item. Searching for its signature works as long
  // as the packed data before it does not contain the same four bytes.
  const std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  put(central + 24);
  ov::test::WriteFileBytes(path, bytes);
}

class TovFilesZip : public TovFilesTest {
 protected:
  // Lists everything below rel, folders included, as relative paths. The sorting is needed because
  // directory iteration has no fixed order; links to folders are listed but not entered.
  std::vector<std::string> Tree(const std::string& rel) const {
    std::vector<std::string> out;
    for (const auto& e : sfs::recursive_directory_iterator(Os(rel)))
      out.push_back(sfs::relative(e.path(), Os(rel)).string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(TovFilesZip, AddFileToZip) {
  // Data wins over the file, which need not exist; the item is named after it.
  EXPECT_TRUE(TovFiles::AddFileToZip(P("in/missing.xml"), P("a.zip"), "<x/>"));
  Touch("real.txt", "file content");
  EXPECT_TRUE(TovFiles::AddFileToZip(P("real.txt"), P("a.zip"), ""));
  // A second item of the same name replaces the first, so the archive keeps one real.txt, which
  // now holds a single blank.
  EXPECT_TRUE(TovFiles::AddFileToZip(P("real.txt"), P("a.zip"), " "));  // blanks are data too
  using Items = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(ReadZip(Os("a.zip")), (Items{{"missing.xml", "<x/>"}, {"real.txt", " "}}));

  EXPECT_FALSE(TovFiles::AddFileToZip(P("missing"), P("b.zip"), ""));
  // When the file is missing, data made of blanks alone does not help: the call fails and leaves
  // no archive behind.
  EXPECT_FALSE(TovFiles::AddFileToZip(P("missing"), P("b.zip"), " \t\r\n"));
  EXPECT_FALSE(sfs::exists(Os("b.zip")));
  Touch("not-a-zip", "plain text, not an archive");
  // An existing target that is no archive is refused and not written over.
  EXPECT_FALSE(TovFiles::AddFileToZip(P("real.txt"), P("not-a-zip"), ""));
  EXPECT_EQ(Content("not-a-zip"), "plain text, not an archive");
}

TEST_F(TovFilesZip, AddFilesToZip) {
  Touch("one.txt", "1");
  Mkdir("sub");
  Touch("sub/two.txt", "2");
  TStringList files;
  files.Add(P("one.txt"));
  files.Add(P("sub/two.txt"));
  EXPECT_TRUE(TovFiles::AddFilesToZip(files, P("a.zip")));
  using Items = std::vector<std::pair<std::string, std::string>>;
  // Items carry the bare file name, so the folder sub/ is lost.
  EXPECT_EQ(ReadZip(Os("a.zip")), (Items{{"one.txt", "1"}, {"two.txt", "2"}}));

  // One unreadable file: false, and the archive stays as it was.
  const std::string before = Content("a.zip");
  files.Add(P("missing.txt"));
  // Two of the three files could be read, yet neither is added again: the list goes in as a whole
  // or not at all.
  EXPECT_FALSE(TovFiles::AddFilesToZip(files, P("a.zip")));
  EXPECT_EQ(Content("a.zip"), before);
  EXPECT_FALSE(TovFiles::AddFilesToZip(files, P("new.zip")));
  EXPECT_FALSE(sfs::exists(Os("new.zip")));
}

TEST_F(TovFilesZip, GetFileFromZip) {
  WriteZip(Os("a.zip"), {{"first.txt", "first"}, {"second.txt", "second"}}, ZIP_CM_DEFLATE);
  Touch("out.txt", "replaced");
  // An existing output file is replaced here, unlike in GetFilesFromZip, which picks a new name.
  // Only the first item is unpacked.
  EXPECT_TRUE(TovFiles::GetFileFromZip(P("out.txt"), P("a.zip")));
  EXPECT_EQ(Content("out.txt"), "first");
  EXPECT_EQ(Tree(""), (std::vector<std::string>{"a.zip", "out.txt"}));

  WriteZip(Os("empty.zip"), {});
  Touch("garbage.zip", "PK\x03\x04 but nothing after");
  for (const char* zip : {"empty.zip", "garbage.zip", "missing.zip"})
    EXPECT_FALSE(TovFiles::GetFileFromZip(P("x.txt"), P(zip))) << zip;
  // The folder for the output file must exist already; it is not created on the way.
  EXPECT_FALSE(TovFiles::GetFileFromZip(P("no-folder/x.txt"), P("a.zip")));
  EXPECT_FALSE(sfs::exists(Os("x.txt")));
}

TEST_F(TovFilesZip, GetFilesFromZip) {
  WriteZip(Os("a.zip"), {{"top.txt", "t"}, {"dir/", ""}, {"dir/inner.txt", "i"}, {"win\\path.txt", "w"},
                         {"./top.txt", "dup"}},
           ZIP_CM_DEFLATE);
  std::unique_ptr<TStringList> list;
  // This form makes the list itself, while the one used further down clears the list it is given.
  // The folder item "dir/" gets no entry of its own, "\" divides folders like "/", and "./top.txt"
  // comes down to top.txt, which is taken by then and becomes top-2.txt.
  EXPECT_TRUE(TovFiles::GetFilesFromZip(P("a.zip"), P("out"), list));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Items(*list), (std::vector<String>{P("out/top.txt"), P("out/dir/inner.txt"), P("out/win/path.txt"),
                                               P("out/top-2.txt")}));
  EXPECT_EQ(Content("out/top-2.txt"), "dup");
  EXPECT_EQ(Content("out/win/path.txt"), "w");

  // Again into the same folder: nothing is overwritten.
  TStringList again;
  again.Add(u"cleared first");
  EXPECT_TRUE(TovFiles::GetFilesFromZip(P("a.zip"), P("out/"), again));
  // Each name takes the next free number. top.txt and top-2.txt exist from the first run, so the
  // two items of that name become top-3 and top-4, while inner.txt only reaches 2.
  EXPECT_EQ(Items(again), (std::vector<String>{P("out/top-3.txt"), P("out/dir/inner-2.txt"), P("out/win/path-2.txt"),
                                               P("out/top-4.txt")}));
  EXPECT_EQ(Content("out/top.txt"), "t");
  EXPECT_FALSE(TovFiles::GetFilesFromZip(P("missing.zip"), P("out"), again));
  EXPECT_EQ(again.Count(), 0);
}

TEST_F(TovFilesZip, HostileNamesAreRefusedWhole) {
  // Three groups are covered: names that climb out through "..", names that start at a root or a
  // drive, and names such as "a/b/.." and "./" that lead to no file at all.
  const std::vector<std::string> hostile{"../evil.txt", "a/../../evil.txt", "..\\evil.txt", "/tmp/evil.txt",
                                         "\\evil.txt",  "C:\\evil.txt",     "C:evil.txt",  "a/b/..",
                                         "./"};
  for (const std::string& name : hostile) {
    SCOPED_TRACE(name);
    // Each name starts with a fresh tree, so nothing left by an earlier one can change the
    // comparison.
    sfs::remove_all(Os("t"));
    Mkdir("t/target");
    // A harmless item first: a refused archive writes nothing at all.
    WriteZip(Os("t/h.zip"), {{"fine.txt", "fine"}, {name, "evil"}});
    TStringList files;
    // The names have to be checked before the first item is unpacked, or fine.txt would already
    // lie in the target.
    EXPECT_FALSE(TovFiles::GetFilesFromZip(P("t/h.zip"), P("t/target"), files));
    EXPECT_EQ(files.Count(), 0);
    EXPECT_EQ(Tree("t"), (std::vector<std::string>{"h.zip", "target"}));
  }

  // An item marked as a link is refused too; so is the first item of GetFileFromZip.
  Mkdir("l/target");
  WriteZip(Os("l/link.zip"), {{"link", "/etc/passwd", true}, {"fine.txt", "fine"}});
  TStringList files;
  EXPECT_FALSE(TovFiles::GetFilesFromZip(P("l/link.zip"), P("l/target"), files));
  EXPECT_FALSE(TovFiles::GetFileFromZip(P("l/out"), P("l/link.zip")));
  EXPECT_EQ(Tree("l"), (std::vector<std::string>{"link.zip", "target"}));
}

TEST_F(TovFilesZip, LinksInTheTargetAreNotFollowed) {
  Mkdir("outside");
  Mkdir("target");
  sfs::create_directory_symlink(Os("outside"), Os("target/sub"));
  WriteZip(Os("a.zip"), {{"sub/planted.txt", "x"}});
  TStringList files;
  // target/sub exists and looks like a folder when links are followed, so each folder on the way
  // has to be tested for being a link itself.
  EXPECT_FALSE(TovFiles::GetFilesFromZip(P("a.zip"), P("target"), files));
  EXPECT_TRUE(sfs::is_empty(Os("outside")));

  // A link standing where a file would go is never written through: one to
  // a file counts as a file that is there, one that ends nowhere refuses.
  Touch("victim", "keep");
  sfs::create_symlink(Os("victim"), Os("target/file.txt"));
  sfs::create_symlink(Os("outside/created"), Os("target/dangling.txt"));
  WriteZip(Os("b.zip"), {{"file.txt", "x"}});
  EXPECT_TRUE(TovFiles::GetFilesFromZip(P("b.zip"), P("target"), files));
  EXPECT_EQ(Items(files), (std::vector<String>{P("target/file-2.txt")}));
  EXPECT_EQ(Content("victim"), "keep");
  WriteZip(Os("c.zip"), {{"dangling.txt", "x"}});
  // A test that follows links finds nothing at dangling.txt, and opening that name for writing
  // would then create the file in the other folder.
  EXPECT_FALSE(TovFiles::GetFilesFromZip(P("c.zip"), P("target"), files));
  EXPECT_TRUE(sfs::is_empty(Os("outside")));
}

TEST_F(TovFilesZip, BombsAreRefused) {
  Mkdir("target");
  TStringList files;
  // Declared sizes beyond the limit: refused before anything is written.
  WriteZip(Os("declared.zip"), {{"small.txt", "0123456789"}});
  // The ten bytes now claim almost 4 GiB. The value stays below 0xFFFFFFFF, which the format keeps
  // as the mark for a 64-bit size stored elsewhere.
  ForgeFirstSize(Os("declared.zip"), 0xFFFFFFF0u);
  EXPECT_FALSE(TovFiles::GetFilesFromZip(P("declared.zip"), P("target"), files));
  EXPECT_FALSE(TovFiles::GetFileFromZip(P("target/one"), P("declared.zip")));
  EXPECT_TRUE(sfs::is_empty(Os("target")));

  // More data than declared: the unpacking stops at the declared size and
  // the part written goes again.
  WriteZip(Os("real.zip"), {{"zeros.bin", std::string(std::size_t(4) << 20, '\0')}}, ZIP_CM_DEFLATE);
  // Makes sure that the 4 MiB of zeros were really compressed, so that a small archive stands
  // against a large output.
  ASSERT_LT(sfs::file_size(Os("real.zip")), 100000u);
  // The declared 1000 bytes are far below any limit on sizes, so this archive passes a check of
  // the headers and can only be caught while it is being unpacked.
  ForgeFirstSize(Os("real.zip"), 1000);
  EXPECT_FALSE(TovFiles::GetFilesFromZip(P("real.zip"), P("target"), files));
  EXPECT_FALSE(TovFiles::GetFileFromZip(P("target/one"), P("real.zip")));
  EXPECT_TRUE(sfs::is_empty(Os("target")));
  EXPECT_EQ(files.Count(), 0);
}

}  // namespace
