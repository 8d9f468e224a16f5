// Downloads into the cache, the page reading for schema and stylesheet references, and the
// entity loader's schema policy, against a loopback HTTP server of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_server.h"
#include "platform/net/download_client.h"
#include "support/test_support.h"
#include "xml/html_text.h"
#include "xml/page_scan.h"
#include "xml/schema_cache.h"
#include "xml/schema_parse.h"
#include "xml/schema_validation.h"
#include "xml_fixture.h"

namespace qerlin::xml::test {
namespace {

namespace fs = std::filesystem;
using qerlin::test::Answer;
using qerlin::test::LoopbackServer;
using qerlin::test::ReadFile;
using qerlin::test::SeenRequest;
using qerlin::test::WriteFile;

// Serves fixed answers by path (the query is not looked at); anything else is 404.
class Site {
 public:
  // The handler runs inside the server, so it reads the answer map under the same mutex that
  // serve() takes. The target is cut at its first '?', so "/busy.xsd?x=<b>&y=1" is answered as
  // "/busy.xsd". A path never served gets 404 with the body "nie ma".
  Site()
      : server_([this](const SeenRequest& request) {
          std::lock_guard guard(mutex_);
          const auto it = answers_.find(request.target.substr(0, request.target.find('?')));
          return it == answers_.end() ? Answer{404, "nie ma", {}} : it->second;
        }) {}
  // Replaces any earlier answer for the same path, and may be called while the server is running.
  void serve(const std::string& path, Answer answer) {
    std::lock_guard guard(mutex_);
    answers_[path] = std::move(answer);
  }
  std::string url(const std::string& path) const { return server_.origin() + path; }
  // Unlike the lookup, this compares the whole target, query included, so "/imp/Types.xsd?v=1"
  // must be counted with its query. Each match adds the bool's 0 or 1.
  size_t requestsFor(const std::string& path) const {
    size_t count = 0;
    for (const SeenRequest& request : server_.requests()) count += request.target == path;
    return count;
  }
  size_t requests() const { return server_.requests().size(); }

 private:
  // Declared before server_, so the mutex and the map are built before the server starts and
  // destroyed only after it, while its handler may still read them.
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  LoopbackServer server_;
};

// Gives bare file names in the directory's iteration order, which is unspecified. The tests
// compare the result only with an empty list or a single name.
std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST(PageLines, NormalisesAddressesAndCutsReferences) {
  struct Normal {
    const char* address;
    const char* normalised;
  };
  // Collapsed in one pass, left to right; only after a lower-case "http://".
  const Normal normals[] = {
      {"http://h//a//b.xsd", "http://h/a/b.xsd"},
      {"http://h///a", "http://h//a"},
      {"https://h//a", "https://h//a"},
      {"HTTP://h//a", "HTTP://h//a"},
      {"", ""},
  };
  // Tracing the second row: the pass replaces the first "//" after the scheme and moves past it,
  // so "///" leaves "//" behind.
  for (const Normal& n : normals) EXPECT_EQ(NormalizeUrl(n.address), n.normalised) << n.address;

  struct Line {
    const char* line;
    const char* extension;
    const char* reference;
  } lines[] = {
      {"<a href=\"http://h/s.xsd\">s.xsd</a>", ".xsd", "http://h/s.xsd"},
      {"<a href=\"./s.xsd\">", ".xsd", "http://p/s.xsd"},
      {"x.xsd <a href=\"./s.xsd\">", ".xsd", ""},
      {"x.xsd <a href=\"http://h/s.xsd\">", ".xsd", ""},
      {"<a href=\"./styl.xsl\"> <a href=\"http://h/s.xsd\">", ".xsd", "http://h/s.xsd"},
      {"<a href=\"./styl.xsl\">", ".xsd", ""},
      {"<a href=\"./styl.xsl\">", ".xsl", "http://p/styl.xsl"},
      {"<a href=\"https://h/s.xsd\">", ".xsd", ""},
  };
  for (const Line& l : lines)
    EXPECT_EQ(ReferenceInLine(l.line, l.extension, "http://p/"), l.reference) << l.line;
}

class Downloads : public XmlLayerTest {
 protected:
  void SetUp() override {
    XmlLayerTest::SetUp();
    // Started with false, the counted use that StopXmlLib(false) ends, not the keep use.
    StartXmlLib(false);
  }
  // gtest builds a new fixture for each test, so every test has its own Site and loopback server.
  Site site_;
};

TEST_F(Downloads, KeepsTheFileOnlyForStatus200) {
  site_.serve("/ok.xsd", {200, "<schema/>", {}});
  site_.serve("/busy.xsd", {202, "later", {}});
  site_.serve("/broken.xsd", {500, "error page", {}});
  struct Case {
    const char* path;
    bool result;
    std::string line;  // empty: none
  } cases[] = {
      {"/ok.xsd", true, ""},
      {"/busy.xsd", false, "Błąd pobierania pliku: " + site_.url("/busy.xsd") + "<br>"},
      {"/broken.xsd", false, "Błąd połączenia z adresem: " + site_.url("/broken.xsd") + "<br>"},
      {"/missing.xsd", false, "Błąd połączenia z adresem: " + site_.url("/missing.xsd") + "<br>"},
  };
  // Before each case the target is rewritten to "earlier", so a failed download can be seen to
  // leave the old content. Status 202 fails although it is a 2xx status, and it gives the download
  // line. Status 500 and an unserved path (404) give the connection line instead.
  for (const Case& c : cases) {
    const fs::path target = buffer_.path() / "target.xsd";
    WriteFile(target, "earlier");
    // Error lines pile up across calls, so the list is emptied for each case.
    ClearXmlErrors();
    EXPECT_EQ(DownloadFile(site_.url(c.path), target.string()), c.result) << c.path;
    EXPECT_EQ(ReadFile(target), c.result ? "<schema/>" : "earlier") << c.path;
    EXPECT_EQ(ErrorLines(),
              c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
        << c.path;
    // Only target.xsd is in the folder, so no other file from the transfer is left beside it.
    EXPECT_EQ(FolderEntries(buffer_.path()), std::vector<std::string>{"target.xsd"}) << c.path;
  }
}

TEST_F(Downloads, RefusesARedirectAwayFromTheWebAndAnAnswerAboveTheLimit) {
  WriteFile(buffer_.path() / "secret.txt", "do not copy");
  // The redirect points at a local file in the buffer folder. The download must throw rather than
  // follow it, and secret.txt must not reach the target.
  site_.serve("/moved.xsd", {302, "", {{"Location", "file://" + bufferDir() + "secret.txt"}}});
  site_.serve("/big.xsd", {200, std::string(5000, 'x'), {}});
  site_.serve("/small.xsd", {200, std::string(1000, 'x'), {}});
  // With the limit at 1000, the 5000-byte body is refused while the 1000-byte one is accepted, so
  // a body exactly at the limit passes.
  SetDownloadLimitForTesting(1000);
  const fs::path target = buffer_.path() / "target.xsd";
  EXPECT_THROW(DownloadFile(site_.url("/moved.xsd"), target.string()), platform::HttpRequestError);
  EXPECT_THROW(DownloadFile(site_.url("/big.xsd"), target.string()), platform::HttpRequestError);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(FolderEntries(buffer_.path()), std::vector<std::string>{"secret.txt"})
      << "no partial file is left";
  EXPECT_TRUE(DownloadFile(site_.url("/small.xsd"), target.string()));
}

TEST_F(Downloads, AddressesInLinesAreEscaped) {
  site_.serve("/busy.xsd", {202, "", {}});
  // The query's <, > and & appear escaped in the first expected line.
  EXPECT_FALSE(DownloadFile(site_.url("/busy.xsd?x=<b>&y=1"), bufferDir() + "a.xsd"));
  // With no connection, this call adds two lines. The first is the short no-connection line. The
  // second repeats that text and names the file, with " and ' escaped as well.
  facts_->connected = false;
  EXPECT_FALSE(DownloadFile("http://h/<script>\"'.xsd", bufferDir() + "a.xsd"));
  const std::vector<std::string> expected{
      "Błąd pobierania pliku: " + site_.url("/busy.xsd?x=&lt;b&gt;&amp;y=1") + "<br>",
      "Brak aktywanego połączenia z internetem.<br>",
      "Brak aktywnego połączenia z internetem.<br>Nie można pobrać wymaganego pliku "
      "http://h/&lt;script&gt;&quot;&#39;.xsd!<br>"};
  EXPECT_EQ(ErrorLines(), expected);
}

TEST_F(Downloads, ASetCancelFlagEndsTheTransfer) {
  site_.serve("/a.xsd", {200, "<schema/>", {}});
  // The flag is already set when the call begins. The download throws HttpRequestError and leaves
  // no file.
  XmlCancelFlag() = true;
  EXPECT_THROW(DownloadFile(site_.url("/a.xsd"), (buffer_.path() / "a.xsd").string()),
               platform::HttpRequestError);
  EXPECT_FALSE(fs::exists(buffer_.path() / "a.xsd"));
}

// A server that takes the request and never answers (until the test ends).
class SilentServer {
 public:
  // Each request's handler waits on the condition until done_ is set, so the client's request is
  // taken but never answered. The 404 is returned only once the destructor releases the handler.
  SilentServer()
      : server_([this](const qerlin::test::SeenRequest&) {
          std::unique_lock guard(mutex_);
          released_.wait(guard, [this] { return done_; });
          return Answer{404, "", {}};
        }) {}
  // Sets done_ under the lock and wakes every waiting handler, so they can return before server_,
  // the last member, is destroyed.
  ~SilentServer() {
    {
      std::lock_guard guard(mutex_);
      done_ = true;
    }
    released_.notify_all();
  }
  std::string url(const std::string& path) const { return server_.origin() + path; }

 private:
  // Declared before server_, so they outlive it.
  std::mutex mutex_;
  std::condition_variable released_;
  bool done_ = false;
  LoopbackServer server_;
};

// Every download ends by its deadline and fails below its low-speed limit, whatever the server
// does; nothing is left behind.
TEST_F(Downloads, EveryDownloadHasADeadlineAndALowSpeedLimit) {
  using std::chrono::milliseconds;
  // The limits hold an overall deadline, then a low-speed pair of a byte rate and the time the
  // transfer may stay below it. The expected messages bear this out, with 1024 B/s for 200 ms.
  struct Case {
    const char* name;
    platform::DownloadTimeLimits limits;
    const char* error;
  };
  const Case cases[] = {
      {"deadline",
       {milliseconds(300), {1, milliseconds(0)}},
       "Przekroczono limit czasu żądania (300 ms)."},
      {"low speed",
       {milliseconds(60000), {1024, milliseconds(200)}},
       "Przesyłanie danych zbyt wolne: mniej niż 1024 B/s przez 200 ms."},
  };
  for (const Case& c : cases) {
    // A new silent server is made for each case. Leaving the loop body destroys it and releases
    // its waiting handler.
    SilentServer server;
    platform::SetDownloadTimeLimitsForTesting(c.limits);
    try {
      DownloadFile(server.url("/a.xsd"), (buffer_.path() / "a.xsd").string());
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const platform::HttpRequestError& error) {
      EXPECT_EQ(std::string(error.what()), c.error) << c.name;
    }
    // Puts the default limits back, so later cases and tests are not held to these short ones.
    platform::SetDownloadTimeLimitsForTesting(std::nullopt);
    // The buffer folder must be empty even after a limit has cut the transfer short.
    EXPECT_TRUE(FolderEntries(buffer_.path()).empty()) << c.name;
  }
}

// A main schema that cannot be downloaded: the validation's report names why, above the line
// of the missing file.
TEST_F(Downloads, AFailedSchemaDownloadIsNamedInTheReport) {
  // The page at /wzor/ links to s.xsd. The 4096 leading spaces of s.xsd take its body past the
  // 1024-byte limit set below.
  site_.serve("/wzor/", {200, "<a href=\"" + site_.url("/s.xsd") + "\">s.xsd</a>\n", {}});
  site_.serve("/s.xsd", {200, std::string(4096, ' ') + "<schema/>", {}});
  SetDownloadLimitForTesting(1024);
  std::string expectedLine;
  // The same failure is first caused directly, to learn the exact line ErrorLine makes of it, so
  // the test need not spell out the wording.
  try {
    DownloadFile(site_.url("/s.xsd"), (buffer_.path() / "proba.xsd").string());
  } catch (const std::exception& error) {
    expectedLine = ErrorLine(error);
  }
  ASSERT_FALSE(expectedLine.empty());
  // The root's namespace is the /wzor/ page's address. The report is expected to hold both that
  // download failure and the missing-file line.
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<JPK xmlns=\"" + site_.url("/wzor/") +
      "\"><Naglowek><KodFormularza kodSystemowy=\"DUZY (1)\" wersjaSchemy=\"1-0\">DUZY"
      "</KodFormularza></Naglowek></JPK>";
  std::string report;
  EXPECT_FALSE(ValidateXmlWithSchema("", document, "", "", report));
  EXPECT_NE(report.find(expectedLine), std::string::npos) << report;
  EXPECT_NE(report.find("Nie odnalazłem wymaganego pliku"), std::string::npos) << report;
}

TEST_F(Downloads, FindsTheFirstSchemaReferenceOfAPage) {
  // The rows show that the page address is joined to a "./" reference as plain text, so page
  // "/wzor/c" gives "/wzor/cschemat.xsd". They also show that a line is skipped when the extension
  // comes before its href, and that only the first reference counts. A leading UTF-8 byte-order
  // mark does not hide a reference.
  struct Case {
    const char* name;
    std::string page;           // path of the page on the site
    std::string body;           // the page
    std::string schemaAddress;  // empty: none
  } cases[] = {
      {"absolute", "/wzor/a/", "<p>\n<a href=\"http://h/x/schemat.xsd\">schemat</a>\n",
       "http://h/x/schemat.xsd"},
      {"relative, page ends in /", "/wzor/b/", "<a href=\"./schemat.xsd\">x</a>",
       site_.url("/wzor/b/schemat.xsd")},
      {"relative, glued to a page without /", "/wzor/c", "<a href=\"./schemat.xsd\">x</a>",
       site_.url("/wzor/cschemat.xsd")},
      {"extension before the marker: next line", "/wzor/d/",
       "plik.xsd <a href=\"http://h/inny.xml\">\n<a href=\"http://h/d/schemat.xsd\">",
       "http://h/d/schemat.xsd"},
      {"doubled slashes collapsed", "/wzor/e/", "<a href=\"http://h//e//schemat.xsd\">",
       "http://h/e/schemat.xsd"},
      {"the first of two", "/wzor/f/", "<a href=\"http://h/1.xsd\">\r\n<a href=\"http://h/2.xsd\">",
       "http://h/1.xsd"},
      {"UTF-8 byte-order mark", "/wzor/g/", "\xEF\xBB\xBF<a href=\"http://h/g.xsd\">",
       "http://h/g.xsd"},
      {"no reference", "/wzor/h/", "<a href=\"http://h/styl.xsl\">", ""},
  };
  // All pages are served first, and each case then reads only its own path.
  for (const Case& c : cases) site_.serve(c.page, {200, c.body, {}});
  for (const Case& c : cases) {
    ClearXmlErrors();
    // Starting from "stale" shows that a page with no reference sets the output to empty.
    std::string found = "stale";
    EXPECT_EQ(FindSchemaUrl(site_.url(c.page), found), !c.schemaAddress.empty()) << c.name;
    EXPECT_EQ(found, c.schemaAddress) << c.name;
    // The missing-file line always names "schemat.xsd" together with the page's address, whatever
    // the page held.
    const std::vector<std::string> missing{
        "Pod adresem: " + site_.url(c.page) +
        "<br>nie odnalazłem wymaganego pliku \"schemat.xsd\".<br>"};
    EXPECT_EQ(ErrorLines(), c.schemaAddress.empty() ? missing : std::vector<std::string>{})
        << c.name;
  }
}

TEST_F(Downloads, APageThatDoesNotAnswerGivesTwoLines) {
  std::string found;
  const std::string page = site_.url("/nowhere/");
  // /nowhere/ is not served, so Site answers 404. That gives the connection line followed by the
  // missing-file line.
  EXPECT_FALSE(FindSchemaUrl(page, found));
  const std::vector<std::string> expected{
      "Błąd połączenia z adresem: " + page + "<br>",
      "Pod adresem: " + page + "<br>nie odnalazłem wymaganego pliku \"schemat.xsd\".<br>"};
  EXPECT_EQ(ErrorLines(), expected);
  ClearXmlErrors();
  // Without a connection only the no-connection line comes. The request count stays at one, so
  // this call never reached the server.
  facts_->connected = false;
  EXPECT_FALSE(FindSchemaUrl(page, found));
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{"Brak aktywanego połączenia z internetem.<br>"});
  EXPECT_EQ(site_.requests(), 1u);
}

TEST_F(Downloads, FindsTheStylesheetAndSchemaOfAPage) {
  site_.serve("/both/", {200,
                         "<a href=\"./styl.xsl\">styl</a>\n"
                         "<a href=\"http://h//both/schemat.xsd\">schemat</a>\n"
                         "<a href=\"./inny.xsl\">later</a>\n",
                         {}});
  site_.serve("/only-xsd/", {200, "<a href=\"./schemat.xsd\">", {}});
  // The page address is given with a doubled slash and comes back collapsed in URLPath.
  // IsConnected starts false and is set true by the successful read.
  PageReferences both{site_.url("//both/"), "", "", false, true};
  EXPECT_TRUE(FindStylesheetAndSchemaUrls(both, "strona", true));
  EXPECT_TRUE(both.IsConnected);
  EXPECT_EQ(both.URLPath, site_.url("/both/"));
  // The stylesheet is resolved against the page, and the schema's absolute address only loses its
  // doubled slash. The later inny.xsl link is not taken.
  EXPECT_EQ(both.xsl_URL, site_.url("/both/styl.xsl"));
  EXPECT_EQ(both.xsd_URL, "http://h/both/schemat.xsd");
  EXPECT_TRUE(ErrorLines().empty());

  PageReferences onlyXsd{site_.url("/only-xsd/"), "", "", false, false};
  // A page with no stylesheet makes the call fail, yet the schema address is still filled. The
  // error line uses "strona", the second argument, rather than the address.
  EXPECT_FALSE(FindStylesheetAndSchemaUrls(onlyXsd, "strona", true));
  EXPECT_EQ(onlyXsd.xsd_URL, site_.url("/only-xsd/schemat.xsd"));
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{"Pod adresem: strona<br>nie odnalazłem "
                                                   "wymaganego pliku \"styl.xsl\".<br>"});
  ClearXmlErrors();
  PageReferences quiet{site_.url("/only-xsd/"), "", "", false, true};
  // With the third argument false, the same failure adds no line.
  EXPECT_FALSE(FindStylesheetAndSchemaUrls(quiet, "strona", false));
  EXPECT_TRUE(ErrorLines().empty());

  // An unserved page turns IsConnected from true to false. It gives only the connection line, with
  // no missing-file line.
  PageReferences gone{site_.url("/gone/"), "", "", true, true};
  EXPECT_FALSE(FindStylesheetAndSchemaUrls(gone, "strona", true));
  EXPECT_FALSE(gone.IsConnected);
  EXPECT_EQ(ErrorLines(),
            std::vector<std::string>{"Błąd połączenia z adresem: " + site_.url("/gone/") + "<br>"});
}

// ---- The entity loader's schema policy ----

const char* kImportedTypes =
    "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:t'>"
    "<xs:simpleType name='Kwota'><xs:restriction base='xs:decimal'/></xs:simpleType>"
    "</xs:schema>";

// The element's type comes from the imported namespace, so the main schema compiles only if the
// import at typesLocation is loaded.
std::string MainSchema(const std::string& typesLocation) {
  return "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' xmlns:t='urn:t' "
         "targetNamespace='urn:m'>"
         "<xs:import namespace='urn:t' schemaLocation='" +
         typesLocation +
         "'/>"
         "<xs:element name='A' type='t:Kwota'/></xs:schema>";
}

TEST_F(Downloads, SchemaImportsAreDownloadedOnceIntoTheCache) {
  site_.serve("/imp/Types.xsd", {200, kImportedTypes, {}});
  SetBufferDir(buffer_.path().string());
  const fs::path main = buffer_.path() / "main.xsd";
  // The import's address carries a query, yet the cached copy is named plain Types.xsd.
  WriteFile(main, MainSchema(site_.url("/imp/Types.xsd?v=1")));
  EXPECT_TRUE(ParseCachedSchema(main.string()));
  EXPECT_EQ(ReadFile(buffer_.path() / "Types.xsd"), kImportedTypes);
  // Served from the cache from now on, also without a connection.
  facts_->connected = false;
  EXPECT_TRUE(ParseCachedSchema(main.string()));
  // The exact target, query included, was asked for once across both parses.
  EXPECT_EQ(site_.requestsFor("/imp/Types.xsd?v=1"), 1u);
  EXPECT_TRUE(ErrorLines().empty());
}

TEST_F(Downloads, WithoutABufferFolderTheLoaderCachesInThePrivateFolder) {
  site_.serve("/imp/Types.xsd", {200, kImportedTypes, {}});
  qerlin::test::TempDir elsewhere;
  const fs::path main = elsewhere.path() / "main.xsd";
  WriteFile(main, MainSchema(site_.url("/imp/Types.xsd")));
  // The main schema lies in the folder made read-only, and the buffer folder is set to empty. The
  // downloaded import is then expected in buffer_'s folder.
  SetReadOnlyDir(elsewhere.path().string());
  SetBufferDir("");
  EXPECT_TRUE(ParseCachedSchema(main.string()));
  EXPECT_TRUE(fs::exists(buffer_.path() / "Types.xsd"));
}

TEST_F(Downloads, TheLoaderLoadsNothingElse) {
  SetBufferDir(buffer_.path().string());
  SetReadOnlyDir(xsd_.path().string());
  qerlin::test::TempDir outside;
  WriteFile(outside.path() / "Types.xsd", kImportedTypes);
  // This link lies inside the buffer folder but points outside it.
  fs::create_symlink(outside.path() / "Types.xsd", buffer_.path() / "Link.xsd");
  site_.serve("/imp/a b.xsd", {200, kImportedTypes, {}});
  site_.serve("/imp/.Types.xsd", {200, kImportedTypes, {}});
  site_.serve("/imp/JpkUPO_v6-2.xsl", {200, kImportedTypes, {}});
  // A file of this name already sits in the buffer, yet its case below must still fail. A cached
  // file with a non-schema name is therefore not used either.
  WriteFile(buffer_.path() / "Cached.xsl", kImportedTypes);
  struct Case {
    const char* name;
    std::string location;
  } cases[] = {
      {"a web name of unsafe characters", site_.url("/imp/a%20b.xsd")},
      {"a web name beginning with a dot", site_.url("/imp/.Types.xsd")},
      {"a local file outside both folders", (outside.path() / "Types.xsd").string()},
      {"a file: URL outside both folders", "file://" + (outside.path() / "Types.xsd").string()},
      {"a link out of the buffer folder", (buffer_.path() / "Link.xsd").string()},
      {"a path that climbs out",
       bufferDir() + "../" + outside.path().filename().string() + "/Types.xsd"},
      {"another scheme", "ftp://127.0.0.1/Types.xsd"},
      {"a web name that is no schema", site_.url("/imp/JpkUPO_v6-2.xsl")},
      {"a cached name that is no schema", site_.url("/imp/Cached.xsl")},
  };
  // Each location is tried as the main schema's import, and every one must make the parse fail.
  for (const Case& c : cases) {
    const fs::path main = buffer_.path() / "main.xsd";
    WriteFile(main, MainSchema(c.location));
    EXPECT_FALSE(ParseCachedSchema(main.string())) << c.name;
  }
  // Even the web cases never reached the site: they are refused before any request is made.
  EXPECT_EQ(site_.requests(), 0u);
  EXPECT_FALSE(fs::exists(buffer_.path() / "JpkUPO_v6-2.xsl")) << "the cache keeps schemas only";
}

TEST_F(Downloads, LocalSchemaFilesComeFromTheBufferAndReadOnlyFolders) {
  SetBufferDir(buffer_.path().string());
  SetReadOnlyDir(xsd_.path().string());
  WriteFile(buffer_.path() / "Types.xsd", kImportedTypes);
  WriteFile(xsd_.path() / "Supplied.xsd", kImportedTypes);
  struct Case {
    const char* name;
    std::string location;
  } cases[] = {
      {"relative, beside the main schema", "Types.xsd"},
      {"relative, other letter case", "TYPES.xsd"},
      {"absolute, in the read-only folder", (xsd_.path() / "Supplied.xsd").string()},
      {"file: URL, in the read-only folder", "file://" + (xsd_.path() / "Supplied.xsd").string()},
  };
  // The main schema sits in the buffer folder, so a relative location is read beside it, and the
  // upper-case name is expected to be found as well. Absolute and file: locations pass when they
  // lie in the read-only folder.
  for (const Case& c : cases) {
    const fs::path main = buffer_.path() / "main.xsd";
    WriteFile(main, MainSchema(c.location));
    EXPECT_TRUE(ParseCachedSchema(main.string())) << c.name;
  }
}

TEST_F(Downloads, TheOfficialJpkSchemasCompileFromTheCacheAlone) {
  QERLIN_REQUIRE_SHARED_DATA("ufirma/jpk_v7m/jpk_v7m.xsd");
  for (const auto& entry : fs::directory_iterator(qerlin::test::SharedDataDir() / "ufirma/jpk_v7m"))
    fs::copy_file(entry.path(), buffer_.path() / entry.path().filename());
  SetBufferDir(buffer_.path().string());
  // With no connection and all files copied into the buffer, a parse without error lines means
  // every file the main schema needs was found there.
  facts_->connected = false;
  EXPECT_TRUE(ParseCachedSchema((buffer_.path() / "jpk_v7m.xsd").string()));
  EXPECT_TRUE(ErrorLines().empty());
}

}  // namespace
}  // namespace qerlin::xml::test
