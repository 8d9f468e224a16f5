// Packaging of a document: round trip through the parts, part boundaries, byte-order marks,
// breaks, failures and the report-directory copies.
#include "packaging/payload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include "fake_worker.h"
#include "package_check.h"
#include "packaging/zip_writer.h"
#include "platform/crypto/crypto.h"
#include "support/test_support.h"

namespace qerlin {
namespace {

namespace fs = std::filesystem;
using test::FakeWorker;

// The UTF-8 byte-order mark; the tests check that it is dropped from a file's content but kept in
// bytes given in memory.
const std::string kBom = "\xEF\xBB\xBF";

// sha256Base64 is expected to be the Base64 of the raw SHA-256 digest of the content.
std::string Sha256Text(const std::string& data) {
  return platform::Base64Encode(platform::Sha256Of(platform::AsBytes(data)));
}

// Only the path is set; the packaging reads the content from the file itself.
TDataRecInt FileDocument(const fs::path& path) {
  TDataRecInt document;
  document.Filename = path.string();
  return document;
}

// With the default empty name, the packaging makes one up from the document's index, as
// NamesOfMemoryDocuments shows.
TDataRecInt MemoryDocument(std::string data, std::string name = "") {
  TDataRecInt document;
  document.InMemory = true;
  document.Filename = std::move(name);
  document.Data = std::move(data);
  return document;
}

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  // Sorted so that comparisons do not depend on the directory's listing order.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Checks what every packaged document must satisfy and returns the entry read back.
test::ZipEntryRead CheckPackage(const PackagedDocument& packaged, const SessionCipher& cipher,
                                const std::string& content) {
  // The size and hash describe the content that went into the archive, so for a file with a
  // byte-order mark they leave the mark out.
  EXPECT_EQ(packaged.dataSize, static_cast<int64_t>(content.size()));
  EXPECT_EQ(packaged.sha256Base64, Sha256Text(content));
  for (const TSendData& part : packaged.parts) {
    // Each part's HashValue is the Base64 MD5 of its encrypted bytes, and each part is a whole
    // number of 16-byte AES blocks.
    EXPECT_EQ(part.HashValue, platform::Base64Encode(platform::Md5Of(part.Data))) << part.Filename;
    EXPECT_EQ(part.Data.size() % 16, 0u) << part.Filename;
  }
  std::string archive = test::DecryptAndJoin(packaged, cipher);
  test::ZipEntryRead entry = test::ReadSingleEntry(archive);
  // The archive holds one entry, named as the packaged document.
  EXPECT_EQ(entry.entries, 1);
  EXPECT_EQ(entry.name, packaged.name);
  EXPECT_TRUE(entry.content == content) << "entry differs from the document";
  return entry;
}

class PackagingTest : public ::testing::Test {
 protected:
  // Each test gets a fresh key, folder and worker, so the copies in the folder and the worker's
  // records belong to that test only.
  SessionCipher cipher = SessionCipher::Generate();
  test::TempDir dir;
  FakeWorker worker;

  fs::path writeFile(const std::string& name, const std::string& data) {
    fs::path path = dir.path() / name;
    test::WriteFile(path, data);
    return path;
  }
};

TEST_F(PackagingTest, FileRoundTripsThroughTheEncryptedParts) {
  std::string xml = test::MakeJpkXml(3'000'000);
  fs::path path = writeFile("JPK_VAT.xml", xml);
  auto packaged = PackageDocument(worker, FileDocument(path), 0, cipher, std::nullopt);
  ASSERT_TRUE(packaged) << worker.errorText;
  EXPECT_EQ(worker.errorCode, 0);
  // 3,000,000 bytes is 2.86 MiB, shown as "2.9MB" in the first two step texts; the third step
  // carries no size.
  EXPECT_EQ(packaged->name, "JPK_VAT.xml");
  EXPECT_EQ(packaged->formCode.values.systemCode, "JPK_V7M (2)");
  EXPECT_EQ(packaged->formCode.values.schemaVersion, "1-0E");
  EXPECT_EQ(packaged->formCode.values.formCode, "JPK_VAT");
  ASSERT_EQ(packaged->parts.size(), 1u);
  EXPECT_EQ(packaged->parts[0].Filename, "JPK_VAT.zip");
  auto entry = CheckPackage(*packaged, cipher, xml);
  EXPECT_EQ(entry.method, ZIP_CM_DEFLATE);
  // Bits 1 and 2 of the flags give the deflate level, and only bit 2 set marks the fast level.
  EXPECT_EQ(entry.localFlags & 0x6, 0x4) << "deflate at a fast level";
  // The generated document compresses to under a third of its size.
  EXPECT_LT(packaged->parts[0].Data.size(), xml.size() / 3);
  EXPECT_EQ(worker.steps, (std::vector<std::string>{"Obliczanie skrótu 2.9MB",
                                                    "Kompresowanie danych 2.9MB", "Podpisywanie"}));
}

TEST_F(PackagingTest, ProgressFollowsTheReadsOfHashingAndCompression) {
  const std::string xml = test::MakeJpkXml(20'000);
  const int64_t d = static_cast<int64_t>(xml.size());
  fs::path path = writeFile("a.xml", kBom + xml);
  PackagingOptions options;
  // 1000-byte reads make one notification per read, which the counts below rely on.
  options.readSize = 1000;
  ASSERT_TRUE(PackageDocument(worker, FileDocument(path), 0, cipher, std::nullopt, options));

  const auto& n = worker.notifications;
  ASSERT_GE(n.size(), 4u);
  // The hashing step's text gives the file's size with the mark, d + 3.
  EXPECT_EQ(n[0].ErrMsg, "Obliczanie skrótu " + SizeText(d + 3));
  // The first total is d + d/20. From the first read on it is 2d + d/20: hashing and compression
  // each count d, with d/20 added on top.
  EXPECT_EQ(n[0].FileSize, d + d / 20);
  EXPECT_EQ(n[0].FFilePosition, 0);
  EXPECT_EQ(n[0].OffsetPosition, 0);
  // The first read counts from the start of the file, the mark included.
  EXPECT_EQ(n[1].FFilePosition, 3 + 1000);
  EXPECT_EQ(n[1].FileSize, 2 * d + d / 20);
  size_t compression = 0;
  while (compression < n.size() && n[compression].ErrMsg.rfind("Kompresowanie danych ", 0) != 0)
    ++compression;
  ASSERT_LT(compression, n.size());
  // Hashing notifies once for its step text and once per read. With d = 20,000 that is 20 reads,
  // so compression's step text is at index 21.
  EXPECT_EQ(compression, 1 + static_cast<size_t>((d + 999) / 1000)) << "one call per read";
  EXPECT_EQ(n[compression - 1].FFilePosition, d + 3);
  EXPECT_EQ(n[compression].FFilePosition, 0);
  // Compression restarts its position at 0 and carries hashing's d in OffsetPosition, so position
  // plus offset keeps rising across the steps.
  EXPECT_EQ(n[compression].OffsetPosition, d);
  EXPECT_EQ(n[compression].FileSize, 2 * d + d / 20);
  int64_t last = 0;
  // The loop skips the last notification, the encryption step. Compression positions only rise and
  // end at d, the content without the mark.
  for (size_t i = compression + 1; i + 1 < n.size(); ++i) {
    EXPECT_GE(n[i].FFilePosition, last);
    last = n[i].FFilePosition;
  }
  EXPECT_EQ(last, d);
  EXPECT_EQ(n.back().ErrMsg, "Podpisywanie");
}

TEST_F(PackagingTest, ByteOrderMarkOfAFileIsLeftOut) {
  const std::string xml = test::MakeJpkXml(50'000);
  fs::path path = writeFile("bom.xml", kBom + xml);
  auto fromFile = PackageDocument(worker, FileDocument(path), 0, cipher, std::nullopt);
  ASSERT_TRUE(fromFile) << worker.errorText;
  CheckPackage(*fromFile, cipher, xml);
  EXPECT_EQ(fromFile->formCode.values.formCode, "JPK_VAT");

  // In-memory data arrives without its mark (the add exports remove it) and gives the same
  // document; bytes that still begin with the mark are taken as they are.
  FakeWorker other;
  // The same content given in memory without its mark must give the same hash and size as the
  // marked file.
  auto fromMemory = PackageDocument(other, MemoryDocument(xml, "bom.xml"), 0, cipher, std::nullopt);
  ASSERT_TRUE(fromMemory);
  EXPECT_EQ(fromMemory->sha256Base64, fromFile->sha256Base64);
  EXPECT_EQ(fromMemory->dataSize, fromFile->dataSize);
  FakeWorker third;
  auto marked = PackageDocument(third, MemoryDocument(kBom + xml), 0, cipher, std::nullopt);
  ASSERT_TRUE(marked);
  // Bytes in memory that begin with the mark are packaged with it.
  CheckPackage(*marked, cipher, kBom + xml);
}

TEST_F(PackagingTest, ShortFilesHaveNoMark) {
  // One or two bytes of the mark are not a mark and are kept; exactly the three bytes leave an
  // empty content.
  for (const std::string& content : {std::string("\xEF"), std::string("\xEF\xBB"), kBom}) {
    FakeWorker w;
    fs::path path = writeFile("short.xml", content);
    auto packaged = PackageDocument(w, FileDocument(path), 0, cipher, std::nullopt);
    ASSERT_TRUE(packaged) << w.errorText;
    CheckPackage(*packaged, cipher, content == kBom ? "" : content);
  }
}

TEST_F(PackagingTest, EmptyDocumentsMakeOnePart) {
  fs::path path = writeFile("empty.xml", "");
  for (const TDataRecInt& document : {FileDocument(path), MemoryDocument("", "empty.xml")}) {
    FakeWorker w;
    auto packaged = PackageDocument(w, document, 0, cipher, std::nullopt);
    ASSERT_TRUE(packaged) << w.errorText;
    EXPECT_EQ(packaged->sha256Base64, "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    ASSERT_EQ(packaged->parts.size(), 1u);
    // An empty document still makes one part named after its stem. SizeText(0) is "KB", so the
    // step text ends in "KB" with no number.
    EXPECT_EQ(packaged->parts[0].Filename, "empty.zip");
    auto entry = CheckPackage(*packaged, cipher, "");
    EXPECT_EQ(entry.method, ZIP_CM_DEFLATE);
    EXPECT_EQ(w.steps.front(), "Obliczanie skrótu KB");
  }
}

// The header is found however far into the document it lies, in a file as in memory; a document
// without one is packaged with the reason the gateway would refuse it.
TEST_F(PackagingTest, FormCodeIsReadAlikeFromAFileAndFromMemoryPastAnyPadding) {
  const std::string header =
      R"~(<KodFormularza kodSystemowy="JPK_FA (4)" wersjaSchemy="1-0">JPK_FA</KodFormularza>)~";
  // The late header lies past a 300,000-byte comment, and the early one is followed by padding.
  // The third document has no header and is still packaged, with the refusal only recorded.
  const std::string late = "<!--" + std::string(300'000, 'x') + "--><JPK>" + header + "</JPK>";
  const std::string early = "<JPK>" + header + "<!--" + std::string(100'000, 'x') + "--></JPK>";
  const std::string none = "<JPK><Naglowek/>" + std::string(200'000, ' ') + "</JPK>";
  struct Case {
    const char* what;
    std::string text;
    FormCodeValues values;
    std::string refusal;
  } cases[] = {
      {"header after 300,000 bytes", late, {"JPK_FA (4)", "1-0", "JPK_FA"}, ""},
      {"header first", early, {"JPK_FA (4)", "1-0", "JPK_FA"}, ""},
      {"no header",
       none,
       {},
       "w nagłówku nie ma elementu KodFormularza, a bramka nie przyjmuje dokumentu bez kodu "
       "formularza."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each text is packaged from a file and from memory, and both must give the same values and
    // refusal.
    for (bool fromFile : {true, false}) {
      FakeWorker w;
      auto packaged = PackageDocument(
          w, fromFile ? FileDocument(writeFile("doc.xml", c.text)) : MemoryDocument(c.text), 0,
          cipher, std::nullopt);
      ASSERT_TRUE(packaged) << fromFile;
      EXPECT_EQ(packaged->formCode.values.systemCode, c.values.systemCode) << fromFile;
      EXPECT_EQ(packaged->formCode.values.schemaVersion, c.values.schemaVersion) << fromFile;
      EXPECT_EQ(packaged->formCode.values.formCode, c.values.formCode) << fromFile;
      EXPECT_EQ(packaged->formCode.refusal, c.refusal) << fromFile;
      CheckPackage(*packaged, cipher, c.text);
    }
  }
}

TEST_F(PackagingTest, NamesOfMemoryDocuments) {
  FakeWorker first, second, polish;
  // The third argument is the document's index: 0 gives "XMLFile_1.XML" and 1 gives
  // "XMLFile_2.XML". Such made-up names are not logged.
  auto a = PackageDocument(first, MemoryDocument("<a/>"), 0, cipher, std::nullopt);
  auto b = PackageDocument(second, MemoryDocument("<b/>"), 1, cipher, std::nullopt);
  // The folders are dropped and the rest is sanitized; the conversion is logged once, naming the
  // base name before and after.
  auto c = PackageDocument(polish, MemoryDocument("<c/>", "/tmp/dir/Mój plik.xml"), 0, cipher,
                           std::nullopt);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->name, "XMLFile_1.XML");
  EXPECT_EQ(a->parts[0].Filename, "XMLFile_1.zip");
  EXPECT_EQ(b->name, "XMLFile_2.XML");
  EXPECT_TRUE(first.log.empty());
  EXPECT_EQ(c->name, "M_j_plik.xml");
  EXPECT_EQ(c->parts[0].Filename, "M_j_plik.zip");
  EXPECT_EQ(polish.log, (std::vector<std::string>{
                            "Przekonwertowano nazwę pliku \"Mój plik.xml\" na: \"M_j_plik.xml\""}));
  CheckPackage(*c, cipher, "<c/>");
}

// Random bytes that deflate cannot shrink, cut so that the archive has exactly `target` bytes.
class ControlledArchive {
 public:
  // For a target of 10,000,000 the first guess is 10,000,000 - 3,333 - 200 = 9,996,467 bytes. Each
  // round packages that much of the pool and measures the plain archive.
  static std::string DocumentFor(int64_t target, const SessionCipher& cipher) {
    const std::string& pool = Pool();
    int64_t n = target - target / 3000 - 200;
    for (int attempt = 0; attempt < 40; ++attempt) {
      int64_t size = ArchiveSize(pool.substr(0, static_cast<size_t>(n)), cipher);
      if (size == target) return pool.substr(0, static_cast<size_t>(n));
      // One more byte of content is one more byte of archive, except where deflate starts a
      // new block: jump by the difference, then step.
      int64_t diff = target - size;
      n += std::abs(diff) > 8 ? diff : (diff > 0 ? 1 : -1);
    }
    // After forty rounds without a match the test fails, and the empty content returned is what
    // the callers assert against.
    ADD_FAILURE() << "no document gives an archive of " << target << " bytes";
    return {};
  }

 private:
  static const std::string& Pool() {
    static const std::string pool = [] {
      // A fixed seed gives the same pool on every run. 10,200,000 is a multiple of 8, so the
      // 8-byte fill leaves no zero tail, and the pool is longer than the contents these targets
      // need.
      std::mt19937_64 random(20240101);
      std::string bytes(10'200'000, '\0');
      for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        uint64_t v = random();
        std::memcpy(bytes.data() + i, &v, 8);
      }
      return bytes;
    }();
    return pool;
  }

  static int64_t ArchiveSize(const std::string& content, const SessionCipher& cipher) {
    FakeWorker w;
    auto packaged = PackageDocument(w, MemoryDocument(content, "R.bin"), 0, cipher, std::nullopt);
    if (!packaged) return -1;
    // The archive's size is that of the decrypted parts joined; -1 marks a packaging that failed.
    return static_cast<int64_t>(test::DecryptAndJoin(*packaged, cipher).size());
  }
};

TEST_F(PackagingTest, ArchiveOfExactly10000000BytesIsOnePart) {
  std::string content = ControlledArchive::DocumentFor(10'000'000, cipher);
  ASSERT_FALSE(content.empty());
  auto packaged =
      PackageDocument(worker, MemoryDocument(content, "R.bin"), 0, cipher, std::nullopt);
  ASSERT_TRUE(packaged);
  ASSERT_EQ(packaged->parts.size(), 1u);
  EXPECT_EQ(packaged->parts[0].Filename, "R.zip");
  // 10,000,000 is a multiple of 16, so the padding adds a whole block and the encrypted part has
  // 10,000,016 bytes.
  EXPECT_EQ(packaged->parts[0].Data.size(), 10'000'016u);
  CheckPackage(*packaged, cipher, content);
}

TEST_F(PackagingTest, ArchiveOneByteLongerIsSplitAndCopiedToTheReportDirectory) {
  std::string content = ControlledArchive::DocumentFor(10'000'001, cipher);
  ASSERT_FALSE(content.empty());
  auto packaged =
      PackageDocument(worker, MemoryDocument(content, "R.bin"), 0, cipher, dir.path().string());
  ASSERT_TRUE(packaged);
  ASSERT_EQ(packaged->parts.size(), 2u);
  // The first 10,000,000 archive bytes make the first part; the one byte left over is padded to a
  // single 16-byte block in the second.
  EXPECT_EQ(packaged->parts[0].Filename, "R.000");
  EXPECT_EQ(packaged->parts[0].Data.size(), 10'000'016u);
  EXPECT_EQ(packaged->parts[1].Filename, "R.001");
  EXPECT_EQ(packaged->parts[1].Data.size(), 16u);
  CheckPackage(*packaged, cipher, content);

  // The report folder receives the whole plain archive as "<name>.zip" and, as "<name>.zip.aes",
  // the encrypted bytes of the last part.
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"R.bin.zip", "R.bin.zip.aes"}));
  EXPECT_TRUE(test::ReadFile(dir.path() / "R.bin.zip") == test::DecryptAndJoin(*packaged, cipher));
  const auto& last = packaged->parts.back().Data;
  EXPECT_EQ(test::ReadFile(dir.path() / "R.bin.zip.aes"), std::string(last.begin(), last.end()));
}

TEST_F(PackagingTest, ThreePartsAreNumberedInOrder) {
  std::mt19937 random(7);
  std::string content(25'000'000, '\0');
  // 25,000,000 random bytes barely compress, so the archive splits into two full 10,000,000-byte
  // parts and a third with the rest.
  for (char& c : content) c = static_cast<char>(random());
  fs::path path = writeFile("duzy.xml", content);
  auto packaged = PackageDocument(worker, FileDocument(path), 0, cipher, std::nullopt);
  ASSERT_TRUE(packaged) << worker.errorText;
  ASSERT_EQ(packaged->parts.size(), 3u);
  EXPECT_EQ(packaged->parts[0].Filename, "duzy.000");
  EXPECT_EQ(packaged->parts[1].Filename, "duzy.001");
  EXPECT_EQ(packaged->parts[2].Filename, "duzy.002");
  EXPECT_EQ(packaged->parts[0].Data.size(), 10'000'016u);
  EXPECT_EQ(packaged->parts[1].Data.size(), 10'000'016u);
  CheckPackage(*packaged, cipher, content);
}

TEST_F(PackagingTest, ReportCopiesReplaceOlderOnesAndNeedAnExistingDirectory) {
  std::string xml = test::MakeJpkXml(10'000);
  fs::path report = dir.path() / "raport";
  fs::create_directory(report);
  // A stale copy is there beforehand and must be replaced; the folder is also given with a
  // trailing slash, which must be accepted.
  test::WriteFile(report / "JPK.xml.zip", "old");
  auto packaged =
      PackageDocument(worker, MemoryDocument(xml, "JPK.xml"), 0, cipher, report.string() + "/");
  ASSERT_TRUE(packaged);
  EXPECT_EQ(FilesIn(report), (std::vector<std::string>{"JPK.xml.zip", "JPK.xml.zip.aes"}));
  EXPECT_TRUE(test::ReadFile(report / "JPK.xml.zip") == test::DecryptAndJoin(*packaged, cipher));
  // The copy grants nothing to other users.
  EXPECT_EQ(fs::status(report / "JPK.xml.zip").permissions() & fs::perms::others_all,
            fs::perms::none);

  // A folder that does not exist, an empty path and no path all skip the copies without an error,
  // and the missing folder is not created.
  for (const std::optional<std::string>& missing :
       {std::optional<std::string>((dir.path() / "none").string()), std::optional<std::string>(""),
        std::optional<std::string>()}) {
    FakeWorker w;
    EXPECT_TRUE(PackageDocument(w, MemoryDocument(xml, "JPK.xml"), 0, cipher, missing));
    EXPECT_EQ(w.errorCode, 0);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "none"));
}

TEST_F(PackagingTest, BreakDuringHashingFailsTheHashingStep) {
  std::string xml = test::MakeJpkXml(10'000);
  PackagingOptions options;
  options.readSize = 1000;
  for (bool fromFile : {false, true}) {
    FakeWorker w;
    w.breakOnNotify = 3;  // the step text, the first read, then the second read
    TDataRecInt document = fromFile ? FileDocument(writeFile("b.xml", xml)) : MemoryDocument(xml);
    // A report folder is given, yet a break during hashing leaves no copy there; in the file case
    // only the source file remains.
    EXPECT_FALSE(PackageDocument(w, document, 0, cipher, dir.path().string(), options));
    EXPECT_EQ(w.errorCode, -1);
    // The break is reported as an error of the hashing step; the step's name prefixes the session
    // text only.
    EXPECT_EQ(w.errorText, "Obliczanie skrótu: Wysyłanie zostało przerwane przez użytkownika.");
    EXPECT_EQ(w.error, "Wysyłanie zostało przerwane przez użytkownika.");
    EXPECT_EQ(w.notifications.size(), 3u) << "reading stops at the break";
    // Compression never began, so only the hashing step's text was reported.
    EXPECT_EQ(w.steps.size(), 1u);
    EXPECT_EQ(FilesIn(dir.path()),
              fromFile ? std::vector<std::string>{"b.xml"} : std::vector<std::string>{});
  }
}

TEST_F(PackagingTest, BreakDuringOrAfterCompressionEndsWithoutError) {
  std::string xml = test::MakeJpkXml(10'000);
  PackagingOptions options;
  options.readSize = 1000;
  struct Case {
    const char* what;
    std::function<void(FakeWorker&)> trigger;
    std::vector<std::string> copies;
  } cases[] = {
      {"break during compression",
       [](FakeWorker& w) {
         if (w.rec.ErrMsg.rfind("Kompresowanie", 0) == 0 && w.rec.FFilePosition > 0)
           w.rec.UserBreak = true;
       },
       {}},
      {"stop during compression",
       [](FakeWorker& w) {
         if (w.rec.ErrMsg.rfind("Kompresowanie", 0) == 0 && w.rec.FFilePosition > 0) w.stop = true;
       },
       {}},
      {"break at the encryption step",
       [](FakeWorker& w) {
         if (w.rec.ErrMsg == "Podpisywanie") w.rec.UserBreak = true;
       },
       {"x.xml.zip"}},
  };
  for (auto& c : cases) {
    fs::path report = dir.path() / "r";
    fs::remove_all(report);
    fs::create_directory(report);
    FakeWorker w;
    w.onNotify = c.trigger;
    EXPECT_FALSE(
        PackageDocument(w, MemoryDocument(xml, "x.xml"), 0, cipher, report.string(), options))
        << c.what;
    EXPECT_EQ(w.errorCode, 0) << c.what;
    EXPECT_EQ(w.error, "") << c.what;
    EXPECT_EQ(FilesIn(report), c.copies) << c.what;
    if (c.copies.empty()) {
      // The last notification is the first compression read, at position 1000; no read follows the
      // break.
      ASSERT_GE(w.notifications.size(), 2u);
      EXPECT_EQ(w.notifications.back().FFilePosition, 1000) << c.what << ": stops at once";
    }
  }
}

TEST_F(PackagingTest, StopDuringHashingEndsLikeABreak) {
  PackagingOptions options;
  options.readSize = 100;
  // The stop is set at the first read of hashing, and packaging reports it as a user break, after
  // just the step text and that read.
  worker.onNotify = [](FakeWorker& w) {
    if (w.rec.FFilePosition > 0) w.stop = true;
  };
  EXPECT_FALSE(PackageDocument(worker, MemoryDocument(std::string(1000, 'a')), 0, cipher,
                               std::nullopt, options));
  EXPECT_EQ(worker.errorText, "Obliczanie skrótu: Wysyłanie zostało przerwane przez użytkownika.");
  EXPECT_EQ(worker.notifications.size(), 2u);
}

// The form-code scan of a document, in memory or in a file, runs before the first progress call;
// a break asked for meanwhile, or the module freeing the session, ends it without an error of its
// own.
TEST_F(PackagingTest, TheScanOfALargeDocumentEndsWhenTheSessionIsToStop) {
  // An 8 MiB comment before the root keeps the scan going long enough to ask whether to stop;
  // breakAsked and stop are set before packaging begins.
  const std::string xml = "<!--" + std::string(8 << 20, 'x') + "--><JPK/>";
  struct Case {
    const char* what;
    bool breakAsked, stop;
  } cases[] = {{"SignSendBreak", true, false}, {"FinalizeDLL", false, true}};
  for (const Case& c : cases) {
    for (bool fromFile : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (fromFile ? ", file" : ", memory"));
      FakeWorker w;
      w.breakAsked = c.breakAsked;
      w.stop = c.stop;
      const TDataRecInt document =
          fromFile ? FileDocument(writeFile("large.xml", xml)) : MemoryDocument(xml);
      EXPECT_FALSE(PackageDocument(w, document, 0, cipher, std::nullopt));
      // The interrupted scan sets the user break on the record and returns nothing without an
      // error. Hashing never starts, so no step was reported.
      EXPECT_TRUE(w.rec.UserBreak);
      EXPECT_EQ(w.errorCode, 0);
      EXPECT_EQ(w.error, "");
      EXPECT_TRUE(w.steps.empty()) << "no hashing";
    }
  }
}

TEST_F(PackagingTest, FileThatCannotBeReadAsItWasIsAnError) {
  {
    FakeWorker w;
    // A missing file fails at the compression step, with that prefix on the session text and the
    // bare message in the worker's error.
    EXPECT_FALSE(
        PackageDocument(w, FileDocument(dir.path() / "missing.xml"), 0, cipher, std::nullopt));
    EXPECT_EQ(w.errorCode, -1);
    EXPECT_EQ(w.errorText.rfind("Kompresowanie: Nie można otworzyć pliku", 0), 0u) << w.errorText;
    EXPECT_EQ(w.errorText, "Kompresowanie: " + w.error);
  }
  // A directory and a FIFO are not regular files and fail at compression as well.
  for (const fs::path& notAFile : {dir.path(), dir.path() / "fifo"}) {
    if (notAFile.filename() == "fifo") {
      ASSERT_EQ(::mkfifo(notAFile.c_str(), 0600), 0);
    }
    FakeWorker w;  // a FIFO without a writer must not block
    EXPECT_FALSE(PackageDocument(w, FileDocument(notAFile), 0, cipher, std::nullopt));
    EXPECT_EQ(w.errorCode, -1);
    EXPECT_EQ(w.errorText.rfind("Kompresowanie: ", 0), 0u) << w.errorText;
  }
  std::string xml = test::MakeJpkXml(10'000);
  PackagingOptions options;
  options.readSize = 1000;
  struct Case {
    const char* step;
    std::string change;  // "grow", "shrink", or "rewrite" (same size, new time)
    const char* prefix;
  } cases[] = {{"Obliczanie skrótu", "grow", "Obliczanie skrótu: "},
               {"Obliczanie skrótu", "shrink", "Obliczanie skrótu: "},
               {"Kompresowanie danych", "grow", "Kompresowanie: "},
               {"Kompresowanie danych", "shrink", "Kompresowanie: "},
               {"Kompresowanie danych", "rewrite", "Kompresowanie: "}};
  // Each change is made once, right before the named step reads, and must be reported as an error
  // of that step whose message says the file changed.
  for (const auto& c : cases) {
    fs::path path = writeFile("changing.xml", xml);
    FakeWorker w;
    bool changed = false;
    w.onNotify = [&](FakeWorker& self) {
      // The step's own notification: the file changes right before it is read.
      if (changed || self.steps.empty() || self.steps.back().rfind(c.step, 0) != 0) return;
      changed = true;
      if (c.change == "grow") {
        test::WriteFile(path, xml + "<!-- more -->");
      } else if (c.change == "shrink") {
        // Shrinking to 100 bytes leaves the file shorter than the content already counted.
        fs::resize_file(path, 100);
      } else {
        auto time = fs::last_write_time(path);
        std::string other = xml;
        // Flipping one bit keeps the size, so only the later modification time shows the rewrite.
        other[other.size() / 2] ^= 1;
        test::WriteFile(path, other);
        fs::last_write_time(path, time + std::chrono::seconds(10));
      }
    };
    EXPECT_FALSE(PackageDocument(w, FileDocument(path), 0, cipher, std::nullopt, options))
        << c.step << " " << c.change;
    EXPECT_EQ(w.errorCode, -1);
    EXPECT_EQ(w.errorText, c.prefix + w.error);
    EXPECT_NE(w.error.find("zmienił się"), std::string::npos) << w.error;
  }
}

TEST_F(PackagingTest, ArchiveBeyondTheLimitIsACompressionError) {
  std::mt19937 random(3);
  std::string content(5000, '\0');
  // 5,000 random bytes barely compress, so the archive goes past the 1,000-byte limit set through
  // the options.
  for (char& c : content) c = static_cast<char>(random());
  PackagingOptions options;
  options.maxArchiveSize = 1000;
  EXPECT_FALSE(PackageDocument(worker, MemoryDocument(content, "big.xml"), 0, cipher,
                               dir.path().string(), options));
  EXPECT_EQ(worker.errorCode, -1);
  EXPECT_EQ(worker.errorText,
            "Kompresowanie: Archiwum ZIP przekracza dopuszczalny rozmiar 1000 bajtów.");
  EXPECT_EQ(worker.error, "Archiwum ZIP przekracza dopuszczalny rozmiar 1000 bajtów.");
  EXPECT_TRUE(FilesIn(dir.path()).empty()) << "no half-written copy is left";
}

// A document's name of any length reaches the archive, the parts and the header fitted to the
// 55 characters the gateway takes, its extension kept.
TEST_F(PackagingTest, ALongNameIsFittedForTheArchiveAndTheParts) {
  for (size_t length : {size_t{56}, size_t{65536}, size_t{1'000'000}}) {
    SCOPED_TRACE(length);
    FakeWorker w;
    // 56 is one over the limit, while 65,536 and a million also exceed what a ZIP entry name may
    // hold; all come out as 51 'a' plus ".xml".
    const std::string name = std::string(length - 4, 'a') + ".xml";
    auto packaged = PackageDocument(w, MemoryDocument("<a/>", name), 0, cipher, std::nullopt);
    ASSERT_TRUE(packaged) << w.errorText;
    EXPECT_EQ(packaged->name, std::string(51, 'a') + ".xml");
    EXPECT_EQ(packaged->parts[0].Filename, std::string(51, 'a') + ".zip");
    // The log names the whole original name, however long, and the fitted one.
    EXPECT_EQ(w.log, (std::vector<std::string>{"Przekonwertowano nazwę pliku \"" + name +
                                               "\" na: \"" + packaged->name + "\""}));
    CheckPackage(*packaged, cipher, "<a/>");
  }
}

// The archive's bytes, in memory.
class ArchiveBytes final : public ArchiveOutput {
 public:
  void write(int64_t offset, const uint8_t* data, size_t count) override {
    // The writer may write at any offset, so the buffer grows to cover the farthest byte written;
    // bytes in a gap stay zero until they are written.
    const auto at = static_cast<size_t>(offset);
    if (bytes.size() < at + count) bytes.resize(at + count);
    std::memcpy(bytes.data() + at, data, count);
  }
  std::string bytes;
};

class TextSource final : public DocumentSource {
 public:
  explicit TextSource(std::string text)
      : DocumentSource(static_cast<int64_t>(text.size())), text_(std::move(text)) {}

 protected:
  std::span<const uint8_t> fetch(int64_t offset, size_t count) override {
    // Serves the requested range straight from the held text.
    return {reinterpret_cast<const uint8_t*>(text_.data()) + offset, count};
  }

 private:
  std::string text_;
};

// A ZIP entry's name has at most 65535 bytes: the writer refuses a longer one with that reason,
// not with the archive library's own text (which has none for it).
TEST(ZipWriter, ANameTooLongForTheArchiveSaysSo) {
  for (size_t length : {size_t{65535}, size_t{65536}, size_t{1'000'000}}) {
    SCOPED_TRACE(length);
    TextSource source("<a/>");
    ZipEntrySpec entry;
    entry.name = std::string(length, 'a');
    entry.size = source.size();
    ArchiveBytes archive;
    const auto write = [&] {
      return WriteSingleEntryZip(source, entry, archive, [](int64_t) { return true; });
    };
    // 65,535 bytes is the longest name a ZIP entry can hold; it is written and read back whole.
    if (length <= 65535) {
      EXPECT_TRUE(write());
      const test::ZipEntryRead read = test::ReadSingleEntry(archive.bytes);
      EXPECT_EQ(read.name, entry.name);
      EXPECT_EQ(read.content, "<a/>");
      continue;
    }
    try {
      write();
      // Reaching this line means a name that is too long was written, which fails the test.
      ADD_FAILURE() << "written";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(std::string(e.what()), "Nazwa pliku jest za długa dla archiwum ZIP (" +
                                           std::to_string(length) +
                                           " bajtów, dopuszczalne 65535).");
    }
  }
}

}  // namespace
}  // namespace qerlin
