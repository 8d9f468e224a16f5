// The names schemas and stylesheets are cached under, and the lookups in the cache folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/regular_file.h"
#include "support/test_support.h"
#include "xml/entity_loader.h"
#include "xml/schema_cache.h"
#include "xml_fixture.h"

namespace qerlin::xml::test {
namespace {

namespace fs = std::filesystem;

// Every case shares one fixed day, so only the time of day varies. The time matters only where an
// empty system code is replaced by a temporary code built from it; milliseconds never show in the
// expected names.
platform::LocalDateTime At(unsigned hour, unsigned minute, unsigned second, unsigned ms) {
  return {2026, 3, 4, hour, minute, second, ms};
}

// MakeCacheNames rewrites systemCode and version in place, so each case checks both edited inputs
// as well as the three names. As the table shows, the version gains a "_v" prefix ("1-1" gives
// "_v1-1"), an empty version becomes "_v0-0", and the names drop spaces ("JPK_V7M (3)" gives
// "JPK_V7M(3)"). Slashes and backslashes become hyphens, and an empty form code makes the second
// schema use the system code.
TEST(MakeCacheNames, NamesTheStylesheetAndBothSchemas) {
  // Fields: three inputs and the clock, then the expected values of the two edited inputs and of
  // the three names built from them.
  struct Case {
    const char* formCode;
    const char* systemCode;
    const char* version;
    platform::LocalDateTime now;
    const char* systemCodeAfter;
    const char* versionAfter;
    const char* stylesheet;
    const char* schema;
    const char* secondSchema;
  } cases[] = {
      {"JPK_VAT", "JPK_VAT (3)", "1-1", At(9, 0, 0, 0), "JPK_VAT (3)", "_v1-1",
       "JPK_VAT(3)_v1-1.xsl", "JPK_VAT(3)_v1-1.xsd", "JPK_VAT_v1-1.xsd"},
      {"JPK_V7M", "JPK_V7M (3)", "1-0E", At(9, 0, 0, 0), "JPK_V7M (3)", "_v1-0E",
       "JPK_V7M(3)_v1-0E.xsl", "JPK_V7M(3)_v1-0E.xsd", "JPK_V7M_v1-0E.xsd"},
      {"F", "S", "v2-0", At(9, 0, 0, 0), "S", "_v2-0", "S_v2-0.xsl", "S_v2-0.xsd", "F_v2-0.xsd"},
      {"F", "S", "V2", At(9, 0, 0, 0), "S", "_vV2", "S_vV2.xsl", "S_vV2.xsd", "F_vV2.xsd"},
      {"F", "S", "", At(9, 0, 0, 0), "S", "_v0-0", "S_v0-0.xsl", "S_v0-0.xsd", "F_v0-0.xsd"},
      {"F", "S", "1.0", At(9, 0, 0, 0), "S", "_v1.0", "S_v1.xsl", "S_v1.xsd", "F_v1.xsd"},
      {"A B", " x/y\\z ", "1", At(9, 0, 0, 0), " x/y\\z ", "_v1", "x-y-z_v1.xsl", "x-y-z_v1.xsd",
       "AB_v1.xsd"},
      {"", "S", "1", At(9, 0, 0, 0), "S", "_v1", "S_v1.xsl", "S_v1.xsd", "S_v1.xsd"},
      {"F", "", "1", At(5, 6, 7, 8), "2026-03-04 050607 _tmp", "_v1", "2026-03-04050607_tmp_v1.xsl",
       "2026-03-04050607_tmp_v1.xsd", "F_v1.xsd"},
      {"F", "", "1", At(0, 0, 0, 0), "2026-03-04 000000_tmp", "_v1", "2026-03-04000000_tmp_v1.xsl",
       "2026-03-04000000_tmp_v1.xsd", "F_v1.xsd"},
      {"F", "a:b.c", "1", At(9, 0, 0, 0), "a:b.c", "_v1", "a:b.xsl", "a:b.xsd", "F_v1.xsd"},
      {"F", "x.y:z", "1", At(9, 0, 0, 0), "x.y:z", "_v1", "x.y:z_v1.xsl", "x.y:z_v1.xsd",
       "F_v1.xsd"},
  };
  // The C strings are copied into std::string because MakeCacheNames writes back into systemCode
  // and version. The label uses the untouched table values, so a failure names the case by its
  // inputs.
  for (const Case& c : cases) {
    std::string systemCode = c.systemCode;
    std::string version = c.version;
    const CacheNames names = MakeCacheNames(c.formCode, systemCode, version, c.now);
    const std::string label = std::string(c.systemCode) + " / " + c.version;
    EXPECT_EQ(systemCode, c.systemCodeAfter) << label;
    EXPECT_EQ(version, c.versionAfter) << label;
    EXPECT_EQ(names.stylesheet, c.stylesheet) << label;
    EXPECT_EQ(names.schema, c.schema) << label;
    EXPECT_EQ(names.secondSchema, c.secondSchema) << label;
  }
}

// CacheNameOfUrl keeps only the last path segment, cut at the query and the fragment; a slash
// inside the fragment does not count ("schemat.xsd#x/y" gives "schemat.xsd"). Parent steps earlier
// in the path leave only the final name. It refuses a missing or empty last segment, "..", and
// names starting with a dot. It also refuses percent escapes, spaces, backslashes and letters
// outside ASCII.
TEST(CacheNameOfUrl, TakesOnlyASafeLastPathSegment) {
  struct Case {
    const char* address;
    const char* name;  // null: refused
  } cases[] = {
      {"http://crd.gov.pl/xml/schematy/StrukturyDanych_v12-0E.xsd", "StrukturyDanych_v12-0E.xsd"},
      {"https://h/x/Y.XSD", "Y.XSD"},
      {"http://h/a/schemat.xsd?wersja=2#top", "schemat.xsd"},
      {"http://h/a/schemat.xsd#x/y", "schemat.xsd"},
      {"http://h/a/../../etc/passwd", "passwd"},
      {"http://h", nullptr},
      {"http://h/", nullptr},
      {"http://h/dir/", nullptr},
      {"http://h/a/..", nullptr},
      {"http://h/.profile", nullptr},
      {"http://h/a%2F..%2Fb.xsd", nullptr},
      {"http://h/a b.xsd", nullptr},
      {"http://h/a\\b.xsd", nullptr},
      {"http://h/zażółć.xsd", nullptr},
  };
  // value_or keeps the messages printable: a refusal shows as an empty name or as "(refused)".
  for (const Case& c : cases) {
    const auto name = CacheNameOfUrl(c.address);
    if (c.name == nullptr) {
      EXPECT_FALSE(name) << c.address << " gave " << name.value_or("");
    } else {
      EXPECT_EQ(name.value_or("(refused)"), c.name) << c.address;
    }
  }
  EXPECT_TRUE(IsWebAddress("HTTP://h/a.xsd"));
  EXPECT_TRUE(IsWebAddress("https://h/a.xsd"));
  for (const char* other : {"ftp://h/a.xsd", "file:///a.xsd", "/tmp/a.xsd", "x/http://h/a"})
    EXPECT_FALSE(IsWebAddress(other)) << other;
}

using CacheLookup = XmlLayerTest;

// FindFileIgnoringCase returns the folder joined with the name as it is spelled on disk, and only
// for a regular file. A folder, a missing name, an empty folder argument and a name that steps up
// with "../" all give nothing.
TEST_F(CacheLookup, FindsFilesWithoutRegardToLetterCase) {
  qerlin::test::WriteFile(buffer_.path() / "KodyKrajow.xsd", "k");
  fs::create_directory(buffer_.path() / "dir.xsd");
  const std::string folder = buffer_.path().string();
  // The folder is passed without a trailing separator here and with one (bufferDir()) below, and
  // both give the same path.
  EXPECT_EQ(platform::FindFileIgnoringCase(folder, "kodykrajow.XSD"),
            bufferDir() + "KodyKrajow.xsd");
  EXPECT_EQ(platform::FindFileIgnoringCase(bufferDir(), "KodyKrajow.xsd"),
            bufferDir() + "KodyKrajow.xsd");
  // With two spellings present, the exact spelling wins over the case-insensitive one.
  qerlin::test::WriteFile(buffer_.path() / "kodykrajow.xsd", "exact");
  EXPECT_EQ(platform::FindFileIgnoringCase(folder, "kodykrajow.xsd"),
            bufferDir() + "kodykrajow.xsd");
  EXPECT_FALSE(platform::FindFileIgnoringCase(folder, "DIR.xsd")) << "a folder is no file";
  EXPECT_FALSE(platform::FindFileIgnoringCase(folder, "missing.xsd"));
  EXPECT_FALSE(platform::FindFileIgnoringCase("", "KodyKrajow.xsd"));
  EXPECT_FALSE(platform::FindFileIgnoringCase(folder, "../" + buffer_.path().filename().string()));
}

// LocateSchema(first, second) looks in the buffer before the read-only folder. A hit in the
// read-only folder is copied into the buffer under the spelling found there, and that spelling is
// returned. As "schemat_f_v1.XSD" shows, the second name is also matched under a variant spelling.
TEST_F(CacheLookup, LocatesASchemaInTheBufferFirstThenCopiesASuppliedOne) {
  SetBufferDir(buffer_.path().string());
  SetReadOnlyDir(xsd_.path().string());
  const fs::path buffer = buffer_.path();
  const fs::path supplied = xsd_.path();

  // Both folders are empty, so nothing is found.
  EXPECT_FALSE(LocateSchema("S_v1.xsd", "F_v1.xsd"));

  // A supplied variant is copied into the buffer under its own name.
  qerlin::test::WriteFile(supplied / "schemat_f_v1.XSD", "supplied");
  EXPECT_EQ(LocateSchema("S_v1.xsd", "F_v1.xsd"), "schemat_f_v1.XSD");
  EXPECT_EQ(qerlin::test::ReadFile(buffer / "schemat_f_v1.XSD"), "supplied");

  // The buffer's names all come before the read-only folder's.
  qerlin::test::WriteFile(supplied / "S_v1.xsd", "supplied S");
  // The supplied "S_v1.xsd" loses to the copy already buffered. A buffered plain spelling of the
  // second name then beats its buffered variant, and a buffered first name beats both.
  EXPECT_EQ(LocateSchema("S_v1.xsd", "F_v1.xsd"), "schemat_f_v1.XSD");
  qerlin::test::WriteFile(buffer / "f_V1.xsd", "buffered F");
  EXPECT_EQ(LocateSchema("S_v1.xsd", "F_v1.xsd"), "f_V1.xsd");
  qerlin::test::WriteFile(buffer / "S_v1.xsd", "buffered S");
  EXPECT_EQ(LocateSchema("S_v1.xsd", "F_v1.xsd"), "S_v1.xsd");
  // The buffered file is not overwritten by the supplied one of the same name.
  EXPECT_EQ(qerlin::test::ReadFile(buffer / "S_v1.xsd"), "buffered S");
}

// Someone else's file reached through a link is neither read nor written.
TEST_F(CacheLookup, LinksAreNeitherFollowedNorWrittenThrough) {
  SetBufferDir(buffer_.path().string());
  SetReadOnlyDir(xsd_.path().string());
  // elsewhere sits outside both cache folders and holds the files that the links point at.
  qerlin::test::TempDir elsewhere;
  const fs::path secret = elsewhere.path() / "shadow";
  const fs::path victim = elsewhere.path() / "victim.xsl";
  qerlin::test::WriteFile(secret, "root:SECRET");
  qerlin::test::WriteFile(victim, "victim");
  // One link sits in the read-only folder under the first schema name, the other directly in the
  // buffer.
  fs::create_symlink(secret, xsd_.path() / "S_v1.xsd");
  fs::create_symlink(secret, buffer_.path() / "linked.xsd");

  EXPECT_FALSE(platform::FindFileIgnoringCase(buffer_.path().string(), "linked.xsd"));
  EXPECT_FALSE(LocateSchema("S_v1.xsd", "F_v1.xsd"));
  // The refused link leaves nothing behind in the buffer, not even a dangling link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(buffer_.path() / "S_v1.xsd")));
  // CopyRegularFile copies only regular files: a link and a FIFO as sources are both refused. The
  // third argument says whether an existing target may be replaced.
  EXPECT_FALSE(platform::CopyRegularFile((xsd_.path() / "S_v1.xsd").string(),
                                         (buffer_.path() / "copy.xsd").string(), true));
  ASSERT_EQ(mkfifo((xsd_.path() / "fifo.xsd").c_str(), 0600), 0);
  EXPECT_FALSE(platform::CopyRegularFile((xsd_.path() / "fifo.xsd").string(),
                                         (buffer_.path() / "fifo.xsd").string(), true));

  // A link at the target is replaced by the copy, or kept when nothing may be replaced.
  const fs::path source = xsd_.path() / "JpkUPO_v7-0.xsl";
  qerlin::test::WriteFile(source, "shipped");
  const fs::path target = buffer_.path() / "JpkUPO_v7-0.xsl";
  fs::create_symlink(victim, target);
  // With replacing forbidden, the link at the target stays and the copy fails.
  EXPECT_FALSE(platform::CopyRegularFile(source.string(), target.string(), false));
  EXPECT_TRUE(fs::is_symlink(target));
  // With replacing allowed, the link itself is replaced rather than written through: the victim
  // keeps its text, and the copy takes the source's modification time.
  EXPECT_TRUE(platform::CopyRegularFile(source.string(), target.string(), true));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(qerlin::test::ReadFile(target), "shipped");
  EXPECT_EQ(fs::last_write_time(target), fs::last_write_time(source));
  EXPECT_EQ(qerlin::test::ReadFile(victim), "victim");
  // Only "linked.xsd" and the copied stylesheet remain. The refused copies created nothing, and no
  // temporary file is left over.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(buffer_.path()), {}).size(), 2u)
      << "no part is left behind";
}

TEST_F(CacheLookup, ChecksAStylesheetFileAndDropsOneOfTheWrongForm) {
  StartXmlLib(false);
  const std::string good =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xsl:stylesheet version=\"1.0\"/>";
  struct Case {
    const char* name;
    std::string content;
    bool passes;
  } cases[] = {
      {"good.xsl", good, true},
      {"lower.xsl", "<?xml version=\"1.0\" encoding=\"utf-8\"?><xsl:stylesheet/>", false},
      {"quotes.xsl", "<?xml version='1.0' encoding='UTF-8'?><xsl:stylesheet/>", false},
      {"html.xsl", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><html/>", false},
  };
  for (const Case& c : cases) {
    const fs::path file = buffer_.path() / c.name;
    qerlin::test::WriteFile(file, c.content);
    // Errors are cleared per case, so ErrorLines holds only this check's output.
    ClearXmlErrors();
    EXPECT_EQ(CheckStylesheetFile(file.string()), c.passes) << c.name;
    EXPECT_EQ(fs::exists(file), c.passes) << c.name;
    EXPECT_EQ(ErrorLines(), c.passes ? std::vector<std::string>{}
                                     : std::vector<std::string>{"Nieprawidłowy format arkusza "
                                                                "xsl.<br>"})
        << c.name;
  }
  ClearXmlErrors();
  EXPECT_FALSE(CheckStylesheetFile((buffer_.path() / "missing.xsl").string()));
  EXPECT_TRUE(ErrorLines().empty());
}

}  // namespace
}  // namespace qerlin::xml::test
