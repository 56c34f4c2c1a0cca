// Documents made to cost: a few kilobytes that unpack to gigabytes or name
// gigabytes of keys. The import and the details listing refuse them with a
// reason, write nothing, and do so within a small address space (a child
// process under a memory limit), where before they ran the machine out of
// memory; and running out of memory inside is a refusal too.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/ovChildProcess.h"
#include "support/ovProcessStats.h"
#include "support/ovSanitizers.h"
#include "transfer/ovTransferFixture.h"
#include "transfer/ovZipBundle.h"

namespace {

namespace ex = ov::exchange;
using ov::test::TransferTest;
using ov::test::U8;
using ov::test::W;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The address sanitizer's allocator reports a failed allocation and ends the
// process instead of throwing std::bad_alloc.
constexpr bool kAllocationFailuresThrow = !ov::test::kAddressSanitizer;
// The most an expanding package may cost the child refusing it. The address
// sanitizer's allocator keeps 256 MiB of freed blocks back and maps shadow
// memory beside what it hands out.
constexpr std::size_t kExpandingPeakKiB = (ov::test::kAddressSanitizer ? 900 : 448) * 1024;
constexpr const char* kConnection = "OV_XFER_LIMIT_CONNECTION";
constexpr const char* kFile = "OV_XFER_LIMIT_FILE";
constexpr const char* kCall = "OV_XFER_LIMIT_CALL";
constexpr const char* kLimit = "OV_XFER_LIMIT_MIB";

// The address space this process has mapped, in bytes; 0 when unknown.
std::uint64_t MappedBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// Run only as the child of RunLimited: makes the call of its environment
// ("import" or "details") on its file with at most the given MiB of address
// space beyond what it has mapped once connected, and prints the result, the
// message and its peak resident memory. An exception that escapes the call
// ends it without them.
TEST(TransferChild, DISABLED_UnderAMemoryLimit) {
  const char* connection = std::getenv(kConnection);
  const char* file = std::getenv(kFile);
  const char* call = std::getenv(kCall);
  const char* limit = std::getenv(kLimit);
  ASSERT_TRUE(connection != nullptr && file != nullptr && call != nullptr && limit != nullptr);
  TovConfigManager cm(false, W(connection), u"ov_configuration");
  ASSERT_TRUE(cm.NodeExists(u"/orven", true)) << U8(cm.Message());
  const std::uint64_t mapped = MappedBytes();
  ASSERT_GT(mapped, 0u);
  const rlimit space{mapped + (std::stoull(limit) << 20), mapped + (std::stoull(limit) << 20)};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &space), 0);
  bool done = false;
  if (std::string(call) == "import") {
    String info;
    done = cm.Import(u"", W(file), info, nullptr, true, true, true, false, false);
  } else {
    done = !cm.GetPackageDetails(W(file), true).NodeList.empty() && cm.Message().empty();
  }
  std::printf("RESULT %d\nMESSAGE %s\nPEAK %zu\n", done ? 1 : 0, U8(cm.Message()).c_str(),
              ov::test::PeakResidentKiB(getpid()));
  std::fflush(stdout);
}

struct Outcome {
  bool Answered = false;  // the child printed its result
  bool Done = false;
  std::string Message;
  std::size_t PeakKiB = 0;  // the child's peak resident memory
  std::string Output;       // for the failure report
};

template <typename Tag>
class HostileDocuments : public TransferTest<Tag> {
 protected:
  // The tree's rows but the key cache's change stamp, which the child's
  // first lookup writes on the real clock.
  std::vector<std::string> Tree() {
    std::vector<std::string> rows = this->Dump();
    std::erase_if(rows, [](const std::string& row) { return row.find("|DatabaseChangeTicks|") != std::string::npos; });
    return rows;
  }

  // Call on the file Bytes, in a child process whose address space may grow
  // by LimitMiB, against the test's own database.
  Outcome RunLimited(const char* Call, const std::string& Bytes, const std::string& Name, int LimitMiB) {
    const std::string file = this->Files().Write(Name, Bytes);
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return {};
    self[length] = '\0';
    const ov::test::ScopedEnv connection(kConnection, this->FDatabase.ConnectionString());
    const ov::test::ScopedEnv target(kFile, file);
    const ov::test::ScopedEnv call(kCall, std::string(Call));
    const ov::test::ScopedEnv limit(kLimit, std::to_string(LimitMiB));
    ov::test::ChildProcess child(self, {"--gtest_filter=TransferChild.DISABLED_UnderAMemoryLimit",
                                        "--gtest_also_run_disabled_tests"},
                                 ov::test::ChildProcess::Output::Pipe);
    // Generous: the refusals come within a second, the faults took minutes.
    child.Wait(std::chrono::minutes(5));
    Outcome o;
    o.Output = child.ReadOutput();
    const std::size_t result = o.Output.find("RESULT ");
    const std::size_t message = o.Output.find("MESSAGE ");
    if (result == std::string::npos || message == std::string::npos) return o;
    o.Answered = true;
    o.Done = o.Output[result + 7] == '1';
    o.Message = o.Output.substr(message + 8, o.Output.find('\n', message) - message - 8);
    if (const std::size_t peak = o.Output.find("PEAK "); peak != std::string::npos)
      o.PeakKiB = std::stoull(o.Output.substr(peak + 5));
    return o;
  }
};
TYPED_TEST_SUITE(HostileDocuments, ov::test::BothEngines, ov::test::EngineNames);

// Each refused in a child that may map 256 MiB more, with the tree unchanged.
// The first three are the shapes that took 1.6, 5.6 and 3.1 GB.
TYPED_TEST(HostileDocuments, TheImportRefusesThemWithinAFewHundredMegabytes) {
  ASSERT_TRUE(this->FCm->SetConfigValue(u"/orven/Evil", u"Kept", Variant(u"old")));
  const auto before = this->Tree();
  const struct {
    const char* Shape;
    std::string Bytes;
    std::string Name;
    std::string Message;
  } cases[] = {
      {"four values of 64 MiB in 340 KB", ov::test::PackedValuesDocument("/orven/Evil", 4, 64 * kMiB), "values.xml",
       "the documents and their unpacked values exceed 256 MiB"},
      {"ten such documents zipped to 18 KB", ov::test::PackedValuesBundle("/orven/Evil", 10, 4, 64 * kMiB),
       "bundle.zip", "the documents and their unpacked values exceed 256 MiB"},
      {"200,000 nodes below 255 names of 120 characters",
       ov::test::NestedNodesDocument("/orven/Evil", 255, 120, 200000), "wide.xml",
       "the node keys of the documents exceed 16777216 characters"},
      {"one level deeper than 256", ov::test::NestedNodesDocument("/orven/Evil", 257, 1, 0), "deep.xml",
       "the nodes of the document are nested too deeply"},
      {"a key longer than 32768 characters", ov::test::NestedNodesDocument("/orven/Evil", 2, 20000, 0), "long.xml",
       "the nodes of the document are nested too deeply"},
      {"800,000 empty values in 9 MB", ov::test::EmptyElementsDocument("/orven/Evil", "Property", 800000),
       "empty.xml", "the parsed documents exceed 256 MiB"},
  };
  for (const auto& c : cases) {
    const Outcome o = this->RunLimited("import", c.Bytes, c.Name, 256);
    ASSERT_TRUE(o.Answered) << c.Shape << ": " << o.Output;
    EXPECT_FALSE(o.Done) << c.Shape;
    EXPECT_NE(o.Message.find(c.Message), std::string::npos) << c.Shape << ": " << o.Message;
    EXPECT_EQ(this->Tree(), before) << c.Shape;
  }
}

// A zip of about 250 KB holding one document of 32 MiB of empty elements
// (behind a comment of noise, so that it packs below 200 to one) passes the
// byte caps; parsed whole it took 18 times its size, and one of 255 MiB took
// 4.5 GiB. The import of the zip and the details of the document stop at the
// parse cap, write nothing, and the child's peak stays within a few hundred
// MiB: the document, the parser's copy of it and the 256 MiB of the cap.
// The refusal comes before the first write, so one engine shows it.
using HostileDocumentsOnSQLite = HostileDocuments<ov::test::EngineTag<ov::test::TestEngine::SQLite>>;
TEST_F(HostileDocumentsOnSQLite, AnExpandingPackageStopsAtTheParseCap) {
  const std::string document = ov::test::EmptyElementsDocument("/orven/Evil", "x", 8 * kMiB, 300000);
  const std::string bundle = ov::test::MakeZip({{"expanding.xml", document}});
  ASSERT_LT(bundle.size(), 400 * 1024u);
  const auto before = this->Tree();
  const struct {
    const char* Call;
    const std::string& Bytes;
    const char* Name;
  } cases[] = {{"import", bundle, "expanding.zip"}, {"details", document, "expanding.xml"}};
  for (const auto& c : cases) {
    // The address-space limit is a safety net here; the peak is the measure.
    const Outcome o = this->RunLimited(c.Call, c.Bytes, c.Name, 1024);
    ASSERT_TRUE(o.Answered) << c.Call << ": " << o.Output;
    EXPECT_FALSE(o.Done) << c.Call;
    EXPECT_EQ(o.Message, "the parsed documents exceed 256 MiB") << c.Call;
    EXPECT_LT(o.PeakKiB, kExpandingPeakKiB) << c.Call;
    ::testing::Test::RecordProperty(std::string(c.Call) + "_peak_MiB", std::to_string(o.PeakKiB / 1024));
  }
  EXPECT_EQ(this->Tree(), before);
}

// Documents at the caps are no hostile ones: they import.
TYPED_TEST(HostileDocuments, DocumentsAtTheCapsImport) {
  const struct {
    const char* Shape;
    std::string Bytes;
    StringView Root;
    std::size_t Nodes;  // the root and the nodes below it
  } cases[] = {
      {"256 levels", ov::test::NestedNodesDocument("/orven/Deep", 256, 1, 0), u"/orven/Deep", 257},
      // The twenty children share one name, so they are one node.
      {"keys of 30,000 characters", ov::test::NestedNodesDocument("/orven/Long", 250, 120, 20), u"/orven/Long", 252},
  };
  for (const auto& c : cases) {
    const String file = W(this->Files().Write("ok.xml", c.Bytes));
    ASSERT_TRUE(this->ImportFile(u"", file)) << c.Shape << ": " << U8(this->FCm->Message());
    TConfigNodes nodes;
    ASSERT_TRUE(this->FCm->GetRecursiveChildNodes(c.Root, nodes, true, true, true));
    EXPECT_EQ(nodes.size(), c.Nodes) << c.Shape;
  }
}

// The details listing has the caps of the import; before, 20,000 nested
// nodes in 620 KB took 4.2 GB.
TYPED_TEST(HostileDocuments, TheDetailsRefuseThemWithinAFewHundredMegabytes) {
  const struct {
    const char* Shape;
    std::string Bytes;
    std::string Message;
  } cases[] = {
      {"20,000 nested nodes", ov::test::NestedNodesDocument("/orven/Evil", 20000, 10, 0),
       "the nodes of the document are nested too deeply"},
      {"200,000 nodes below 255 names of 120 characters",
       ov::test::NestedNodesDocument("/orven/Evil", 255, 120, 200000),
       "the node keys of the documents exceed 16777216 characters"},
  };
  for (const auto& c : cases) {
    const Outcome o = this->RunLimited("details", c.Bytes, "details.xml", 256);
    ASSERT_TRUE(o.Answered) << c.Shape << ": " << o.Output;
    EXPECT_FALSE(o.Done) << c.Shape;
    EXPECT_NE(o.Message.find(c.Message), std::string::npos) << c.Shape << ": " << o.Message;
  }
  // Within the caps the listing stands.
  const Outcome fine = this->RunLimited("details", ov::test::NestedNodesDocument("/orven/Fine", 255, 10, 100),
                                  "fine.xml", 256);
  ASSERT_TRUE(fine.Answered) << fine.Output;
  EXPECT_TRUE(fine.Done) << fine.Message;
}

// Three values of 64 MiB are within the budget but not within a child that
// may map 128 MiB more: the allocation failure is a refusal, and nothing
// is written.
TYPED_TEST(HostileDocuments, RunningOutOfMemoryIsARefusal) {
  if (!kAllocationFailuresThrow) GTEST_SKIP() << "allocation failures do not throw under the address sanitizer";
  const auto before = this->Tree();
  const Outcome o = this->RunLimited("import", ov::test::PackedValuesDocument("/orven/Big", 3, 64 * kMiB),
                               "big.xml", 128);
  ASSERT_TRUE(o.Answered) << o.Output;
  EXPECT_FALSE(o.Done);
  EXPECT_EQ(o.Message, "out of memory");
  EXPECT_EQ(this->Tree(), before);
}

// The budget counts every take of a call together, up to each cap exactly.
TEST(ReadBudget, CountsAllTakesOfACallTogether) {
  const std::string keys = "the node keys of the documents exceed 16777216 characters";
  const std::string bytes = "the documents and their unpacked values exceed 256 MiB";
  const std::string nested = "the nodes of the document are nested too deeply";
  const std::string parsed = "the parsed documents exceed 256 MiB";
  constexpr std::uint64_t kParsed = ex::ReadBudget::kMaxParsed;
  const struct {
    const char* Case;
    std::vector<std::uint64_t> Bytes;
    std::vector<std::pair<std::size_t, std::size_t>> Keys;  // length, depth
    std::vector<std::uint64_t> Parsed;
    std::string Refusal;
  } cases[] = {
      {"bytes up to the cap", {ex::ReadBudget::kMaxBytes - 1, 1}, {}, {}, ""},
      {"bytes past the cap in all", {ex::ReadBudget::kMaxBytes / 2, ex::ReadBudget::kMaxBytes / 2, 1}, {}, {}, bytes},
      {"the depth cap", {}, {{10, ex::ReadBudget::kMaxDepth}}, {}, ""},
      {"past the depth cap", {}, {{10, ex::ReadBudget::kMaxDepth + 1}}, {}, nested},
      {"past the key length cap", {}, {{ex::ReadBudget::kMaxKeyLength + 1, 1}}, {}, nested},
      {"keys up to the cap", {}, std::vector(512, std::pair<std::size_t, std::size_t>{32768, 1}), {}, ""},
      {"keys past the cap in all", {}, std::vector(513, std::pair<std::size_t, std::size_t>{32768, 1}), {}, keys},
      {"parsed up to the cap", {}, {}, {kParsed - 1, 1}, ""},
      {"parsed past the cap in all", {}, {}, {kParsed / 2, kParsed / 2, 1}, parsed},
      {"bytes and parsed each up to their own cap", {ex::ReadBudget::kMaxBytes}, {}, {kParsed}, ""},
  };
  for (const auto& c : cases) {
    ex::ReadBudget budget;
    std::string refusal;
    try {
      for (const std::uint64_t n : c.Bytes) budget.TakeBytes(n);
      for (const std::uint64_t n : c.Parsed) budget.TakeParsed(n);
      for (const auto& [length, depth] : c.Keys) budget.TakeKey(length, depth);
    } catch (const Exception& e) {
      refusal = U8(e.Message());
    }
    EXPECT_EQ(refusal, c.Refusal) << c.Case;
  }
}

// Each cap of a bundle says which it is.
TEST(ZipBundle, EachCapNamesItsReason) {
  const std::string blanks(3 * kMiB, ' ');
  std::string noise;
  for (std::size_t i = 0; noise.size() < 2 * kMiB; ++i) noise += std::to_string(i * 2654435761u % 1000003u);
  const struct {
    const char* Case;
    std::vector<ov::test::ZipEntry> Entries;
    ex::BundleLimits Limits;
    std::string Refusal;
  } cases[] = {
      {"within the caps", {{"a.xml", noise}, {"b.xml", noise}}, {}, ""},
      {"too many items", {{"a.xml", "a"}, {"b.xml", "b"}}, {.MaxItems = 1}, "too many items"},
      {"more than the total", {{"a.xml", noise}, {"b.xml", noise}}, {.MaxTotalSize = 3 * kMiB},
       "the items unpack to more than 3 MiB"},
      {"packed too tightly", {{"a.xml", blanks}}, {}, "item a.xml is packed more than 200 to one"},
      {"small items are not held to the ratio", {{"a.xml", blanks}}, {.RatioFrom = 4 * kMiB}, ""},
  };
  for (const auto& c : cases) {
    std::string refusal;
    try {
      const auto items = ex::ReadZipBundle(ov::test::MakeZip(c.Entries), u"b.zip", c.Limits);
      EXPECT_EQ(items.size(), c.Entries.size()) << c.Case;
    } catch (const Exception& e) {
      refusal = U8(e.Message());
    }
    EXPECT_EQ(refusal, c.Refusal.empty() ? "" : "zip bundle b.zip: " + c.Refusal) << c.Case;
  }
}

}  // namespace
