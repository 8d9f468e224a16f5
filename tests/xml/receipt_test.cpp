// The receipt page: the receipt document built from a gateway receipt, the tax-office names of
// the official code list, the page rendered with the project's stylesheet, and receipts that
// try to pull in outside files.
#include "xml/receipt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QerlinUI.h"
#include "platform/loop/stop_path.h"
#include "platform/text/text.h"
#include "settings/settings_hook.h"
#include "support/test_timeouts.h"
#include "xml/xml_to_html.h"
#include "xml_fixture.h"

namespace qerlin::xml::test {
namespace {

namespace fs = std::filesystem;

// The project's receipt stylesheet, which the build puts into the Xsd folder under the name of
// each receipt version.
fs::path ReceiptStylesheet() { return ::qerlin::test::SourceDir() / "resources/Xsd/JpkUPO.xsl"; }

// A receipt in the shape the gateway delivers: a Signature enveloping Potwierdzenie.
std::string Receipt(const std::string& version, const std::string& children,
                    const std::string& before = "") {
  // With an empty version the attribute is left out entirely; this is what the "no version" case
  // needs.
  std::string attribute = version.empty() ? "" : " wersjaSchemy=\"" + version + "\"";
  // `before` goes between the declaration and the root; tests use it for a DOCTYPE. Potwierdzenie
  // sits in its own default namespace inside ds:Object.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + before +
         "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo/>"
         "<ds:Object><Potwierdzenie xmlns=\"http://upo.schematy.mf.gov.pl/KD/2008/01/\"" +
         attribute + ">" + children + "</Potwierdzenie></ds:Object></ds:Signature>";
}

// These receipt children are what the page already labels: the reference number, the digest, the
// logical structure name (which matches the JPK file name used below), the form code, the arrival
// moment and the office code.
const std::string kChildren =
    "<NazwaPodmiotuPrzyjmujacego>Ministerstwo Finansów</NazwaPodmiotuPrzyjmujacego>"
    "<NumerReferencyjny>f3a1c2b4d5e6f708a9b0c1d2e3f4a5b6</NumerReferencyjny>"
    "<SkrotDokumentu>c2tyb3Q=</SkrotDokumentu>"
    "<NazwaStrukturyLogicznej>JPK_V7M_2026_02.xml</NazwaStrukturyLogicznej>"
    "<KodFormularza kodSystemowy=\"JPK_V7M (3)\" wersjaSchemy=\"1-0E\">JPK_VAT</KodFormularza>"
    "<DataWplyniecia>2026-03-10T10:31:00.123+01:00</DataWplyniecia>"
    "<KodUrzedu>1471</KodUrzedu>";

// A minimal JPK in a default namespace, with only the form code in its header; `subject` goes
// inside Podmiot1.
std::string JpkWithSubject(const std::string& subject) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<JPK xmlns=\"http://crd.gov.pl/wzor/2025/12/19/14090/\"><Naglowek><KodFormularza "
         "kodSystemowy=\"JPK_V7M (3)\" wersjaSchemy=\"1-0E\">JPK_VAT</KodFormularza></Naglowek>"
         "<Podmiot1 rola=\"Podatnik\">" +
         subject + "</Podmiot1></JPK>";
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One row of a receipt page: the heading it stands under, its label and its value as the page
// writes them (escaped).
struct PageRow {
  std::string section, label, value;
  // The defaulted equality lets whole vectors of rows be compared, and PrintTo makes gtest print
  // mismatched rows readably.
  bool operator==(const PageRow&) const = default;
};
void PrintTo(const PageRow& row, std::ostream* out) {
  *out << "{" << row.section << " | " << row.label << " | " << row.value << "}";
}

std::vector<PageRow> PageRows(const std::string& page) {
  // Each match is either an h2 heading (group 1) or a th cell followed by a td cell (groups 2 and
  // 3). Because of [^<]*, cells that contain markup are not matched.
  const std::regex item(R"(<h2>([^<]*)</h2>|<th>([^<]*)</th>\s*<td[^>]*>([^<]*)</td>)");
  std::vector<PageRow> rows;
  std::string section;
  for (auto it = std::sregex_iterator(page.begin(), page.end(), item); it != std::sregex_iterator();
       ++it) {
    const std::smatch& match = *it;
    // A heading only sets the current section. Each row takes the most recent heading, or an empty
    // section if no heading came before it.
    if (match[1].matched) section = match[1];
    else rows.push_back({section, match[2], match[3]});
  }
  return rows;
}

class ReceiptTest : public XmlLayerTest {
 protected:
  void SetUp() override {
    XmlLayerTest::SetUp();
    // Every receipt test runs with the layer up through a counted start.
    StartXmlLib(false);
  }
  std::string Write(const fs::path& folder, const std::string& name, const std::string& text) {
    fs::create_directories(folder);
    const std::string path = (folder / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string Jpk(const std::string& name, const std::string& subject) {
    return Write(files_.path(), name, test::JpkWithSubject(subject));
  }
  // The project's receipt stylesheet, as the build puts it into the Xsd folder.
  void InstallStylesheets() {
    // The single project stylesheet is copied under both version names the tests render;
    // overwriting keeps a second call from failing.
    for (const char* name : {"JpkUPO_v6-1.xsl", "JpkUPO_v7-0.xsl"})
      fs::copy_file(ReceiptStylesheet(), xsd_.path() / name, fs::copy_options::overwrite_existing);
  }
  // The official tax-office code list, under the name the search looks for.
  std::string InstallOfficeList(const std::string& name) {
    const fs::path source =
        qerlin::test::SharedDataDir() / "ufirma/jpk_v7m/KodyUrzedowSkarbowych.xsd";
    fs::copy_file(source, xsd_.path() / name, fs::copy_options::overwrite_existing);
    return (xsd_.path() / name).string();
  }

  // A second temporary folder keeps JPK files and the secret file apart from the Xsd folder.
  qerlin::test::TempDir files_;
};

TEST_F(ReceiptTest, ReceiptDocumentCases) {
  // The cases show these rules: receipt version 6.0 is rewritten as 6.1, with a JpkUPO 6-1 header
  // and upper-case element names. Przyjeto becomes Tak for "true" or any case of "tak", Nie for
  // other text, and stays empty when empty. A person's name is written surname first. Versions
  // above 7 are refused, and a version that does not read as a number passes through as it is.
  struct Case {
    const char* name;
    std::string upo;
    std::string jpkSubject;  // a JPK file is written when not empty
    bool jpkName;            // the JPK file's name is passed
    bool prepared;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"6.0 becomes 6.1",
       Receipt("6.0", kChildren),
       "",
       false,
       true,
       {"<upo:POTWIERDZENIE xmlns:upo=\"", "wersjaSchemy=\"6.1\"",
        "<upo:Naglowek><upo:KodFormularza kodSystemowy=\"JpkUPO\" wersjaSchemy=\"6-1\">JpkUPO"
        "</upo:KodFormularza></upo:Naglowek>",
        "<upo:NUMERREFERENCYJNY>f3a1c2b4d5e6f708a9b0c1d2e3f4a5b6</upo:NUMERREFERENCYJNY>",
        "<upo:KODFORMULARZA>JPK_VAT</upo:KODFORMULARZA>", "<upo:KODURZEDU>1471</upo:KODURZEDU>"},
       {"upo:PelnaNazwa", "upo:NazwaPlikuDanych"}},
      {"Przyjeto true",
       Receipt("7.0", "<Przyjeto>true</Przyjeto>"),
       "",
       false,
       true,
       {"<upo:PRZYJETO>Tak</upo:PRZYJETO>"},
       {}},
      {"Przyjeto TaK",
       Receipt("7.0", "<PRZYJETO>TaK</PRZYJETO>"),
       "",
       false,
       true,
       {"<upo:PRZYJETO>Tak</upo:PRZYJETO>"},
       {}},
      {"Przyjeto other",
       Receipt("7.0", "<Przyjeto>false</Przyjeto>"),
       "",
       false,
       true,
       {"<upo:PRZYJETO>Nie</upo:PRZYJETO>"},
       {}},
      {"Przyjeto empty",
       Receipt("7.0", "<Przyjeto/>"),
       "",
       false,
       true,
       {"<upo:PRZYJETO/>"},
       {"Tak", "Nie"}},
      {"natural person without a full name",
       Receipt("7.0", kChildren),
       "<OsobaFizyczna><NIP>8370000015</NIP><ImiePierwsze>Anna</ImiePierwsze>"
       "<Nazwisko>Nowak</Nazwisko></OsobaFizyczna>",
       true,
       true,
       {"<upo:PelnaNazwa>Nowak Anna</upo:PelnaNazwa>",
        "<upo:NazwaPlikuDanych>JPK_V7M_2026_02.xml</upo:NazwaPlikuDanych>"},
       {}},
      {"company name with &",
       Receipt("7.0", kChildren),
       "<OsobaNiefizyczna><NIP>5250000127</NIP><PelnaNazwa>Kowalski &amp; Syn &lt;S.A.&gt;"
       "</PelnaNazwa></OsobaNiefizyczna>",
       true,
       true,
       {"<upo:PelnaNazwa>Kowalski &amp; Syn &lt;S.A.&gt;</upo:PelnaNazwa>"},
       {}},
      {"JPK file missing",
       Receipt("7.0", kChildren),
       "",
       true,
       true,
       {"<upo:NazwaPlikuDanych>JPK_V7M_2026_02.xml</upo:NazwaPlikuDanych>"},
       {"upo:PelnaNazwa"}},
      {"version above 7",
       Receipt("7.5", kChildren),
       "",
       false,
       false,
       {"Transformacja JPK-UPO wymaga nowszej wersji schemy potwierdzenia ( 7.5 )."},
       {}},
      {"version 7,5 does not read and counts as 6",
       Receipt("7,5", kChildren),
       "",
       false,
       true,
       {"wersjaSchemy=\"7,5\""},
       {}},
      {"no version",
       Receipt("", kChildren),
       "",
       false,
       false,
       {"W pliku potwierdzenia nie odnalazłem informacji o wersji schemy."},
       {}},
      {"other root",
       "<Potwierdzenie wersjaSchemy=\"7.0\"><NumerReferencyjny>1</NumerReferencyjny>"
       "</Potwierdzenie>",
       "",
       false,
       false,
       {"Nieprawidłowy format pliku xml UPO-JPK."},
       {}},
      {"no receipt element",
       "<Signature><Object/></Signature>",
       "",
       false,
       false,
       {"Błąd generowania danych do transformacji UPO-JPK."},
       {}},
      {"empty receipt",
       "",
       "",
       false,
       false,
       {"Błąd generowania danych do transformacji UPO-JPK."},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string jpkName;
    if (c.jpkName) {
      // When a name is wanted but there is no subject, the path points to a file that is never
      // written.
      jpkName = c.jpkSubject.empty() ? (files_.path() / "JPK_V7M_2026_02.xml").string()
                                     : Jpk("JPK_V7M_2026_02.xml", c.jpkSubject);
    }
    std::string receipt, err;
    // The fifth argument is the office code list; when it is empty, the office stays a bare code.
    // On failure the message goes to err instead of receipt.
    EXPECT_EQ(PrepareUpoXML("", c.upo, jpkName, "", "", receipt, err), c.prepared);
    const std::string& out = c.prepared ? receipt : err;
    for (const std::string& part : c.present) EXPECT_TRUE(Has(out, part)) << part << "\n" << out;
    for (const std::string& part : c.absent) EXPECT_FALSE(Has(out, part)) << part << "\n" << out;
    // The JPK is removed so that the later case expecting a missing file really finds none.
    if (c.jpkName && !c.jpkSubject.empty()) fs::remove(jpkName);
  }
}

TEST_F(ReceiptTest, TheNewestCodeListIsFound) {
  // A missing folder and a folder without any list both give an empty name.
  EXPECT_EQ(FindTaxOfficeSchema((xsd_.path() / "none").string()), "");
  EXPECT_EQ(FindTaxOfficeSchema(xsd_.path().string()), "");
  Write(xsd_.path(), "KodyUrzedowSkarbowych_v8-0E.xsd", "<a/>");
  Write(xsd_.path(), "KodyUrzedowSkarbowych_v9-0E.xsd", "<a/>");
  EXPECT_EQ(FindTaxOfficeSchema(xsd_.path().string()),
            (xsd_.path() / "KodyUrzedowSkarbowych_v9-0E.xsd").string());
  // Version 10 is newer than 9, whatever the letters say.
  Write(xsd_.path() / "stare", "KodyUrzedowSkarbowych_v10-0E.xsd", "<a/>");
  Write(xsd_.path(), "KodyUrzedowSkarbowych_v10-0E.xsd", "<a/>");
  // With two v10 files, the one in the subfolder is the one returned.
  EXPECT_EQ(FindTaxOfficeSchema(xsd_.path().string()),
            (xsd_.path() / "stare" / "KodyUrzedowSkarbowych_v10-0E.xsd").string());
}

TEST_F(ReceiptTest, OfficeNamesComeFromTheOfficialCodeList) {
  QERLIN_REQUIRE_SHARED_DATA("ufirma/jpk_v7m/KodyUrzedowSkarbowych.xsd");
  const std::string list = InstallOfficeList("KodyUrzedowSkarbowych_v8-0E.xsd");
  const std::string name = GetTaxOfficeName("1471", list);
  // With a list, the name starts with the code in parentheses, and text follows it.
  EXPECT_EQ(name.rfind("( 1471 ) ", 0), 0u) << name;
  EXPECT_GT(name.size(), std::string("( 1471 ) ").size());
  // An unknown code, or a list file that does not exist, gives back the bare code.
  EXPECT_EQ(GetTaxOfficeName("9999", list), "9999");
  EXPECT_EQ(GetTaxOfficeName("1471", (xsd_.path() / "none.xsd").string()), "1471");

  std::string receipt, err;
  ASSERT_TRUE(PrepareUpoXML("", Receipt("7.0", kChildren), "", "", list, receipt, err)) << err;
  EXPECT_TRUE(Has(receipt, "<upo:KODURZEDU>" + name + "</upo:KODURZEDU>")) << receipt;
}

TEST_F(ReceiptTest, PagesAsTheExportGivesThem) {
  InstallStylesheets();
  const std::string jpk = Jpk("JPK_V7M_2026_02.xml",
                              "<OsobaNiefizyczna><NIP>5250000127</NIP><PelnaNazwa>Kowalski &amp; "
                              "Syn</PelnaNazwa></OsobaNiefizyczna>");
  // The page takes the subject's name from the JPK file and writes it escaped. The arrival moment
  // keeps its zone and drops the fraction of a second.
  const std::string page = PrepareHTMLUPOPage(Receipt("7.0", kChildren), jpk);
  EXPECT_EQ(page.find("<!DOCTYPE html"), 0u) << page;
  for (const char* part : {"<html>", "f3a1c2b4d5e6f708a9b0c1d2e3f4a5b6", "Kowalski &amp; Syn",
                           "JPK_V7M_2026_02.xml", "1471", "2026-03-10 10:31:00 (UTC+01:00)"})
    EXPECT_TRUE(Has(page, part)) << part << "\n" << page;

  // An empty receipt gives an exact error page. Version 1.5 looks for a stylesheet named after it
  // that is not installed. Version 6.0 is rendered with the 6.1 sheet.
  struct Case {
    const char* name;
    std::string upo;
    std::string page;  // exact, or a part when `exact` is false
    bool exact;
  } cases[] = {
      {"empty receipt", "", "<html>Błąd generowania danych do transformacji UPO-JPK.</html>", true},
      {"no stylesheet for the version", Receipt("1.5", kChildren),
       "<strong>Brak wymaganego schematu xsl: JpkUPO_v1-5.xsl.<br></strong>", false},
      {"6.0 uses the 6.1 stylesheet", Receipt("6.0", kChildren), "potwierdzenie w wersji 6.1",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = PrepareHTMLUPOPage(c.upo, "");
    if (c.exact) {
      EXPECT_EQ(out, c.page);
    } else {
      EXPECT_TRUE(Has(out, c.page)) << out;
      // A page counts either as a bare error page starting with <html> or as a full page carrying
      // a DOCTYPE.
      EXPECT_EQ(out.rfind("<html>", 0) == 0 || Has(out, "<!DOCTYPE"), true) << out;
    }
  }
}

// A moment keeps its zone (a fraction of a second is left out), and text wraps between words.
TEST_F(ReceiptTest, MomentsKeepTheirZone) {
  InstallStylesheets();
  const struct {
    const char* given;
    const char* shown;
  } cases[] = {
      {"2026-03-10T17:55:43.164Z", "<td>2026-03-10 17:55:43 (UTC)</td>"},
      {"2026-03-10T17:55:43Z", "<td>2026-03-10 17:55:43 (UTC)</td>"},
      {"2026-03-10T10:31:00.123+01:00", "<td>2026-03-10 10:31:00 (UTC+01:00)</td>"},
      {"2026-03-10T10:31:00-05:00", "<td>2026-03-10 10:31:00 (UTC-05:00)</td>"},
      {"2026-03-10T10:31:00", "<td>2026-03-10 10:31:00</td>"},
      {"10 marca 2026", "<td>10 marca 2026</td>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    // A receipt with only a reference number and a timestamp is enough to get the moment's cell.
    const std::string page =
        PrepareHTMLUPOPage(Receipt("7.0", "<NumerReferencyjny>1</NumerReferencyjny><StempelCzasu>" +
                                              std::string(c.given) + "</StempelCzasu>"),
                           "");
    // Z is shown as (UTC), and an offset is shown as is. A moment without a zone gets no suffix,
    // and text that is not a moment is shown unchanged.
    EXPECT_TRUE(Has(page, c.shown)) << page;
    EXPECT_FALSE(Has(page, "break-all")) << page;
  }
}

// A receipt as the gateway issues it for JPK_V7 files names the parties' tax identifiers, the
// purpose of the filing and the periods of the declaration and records parts: each gets its
// Polish label, and only the children the page does not know stay under "Pozostałe dane".
TEST_F(ReceiptTest, JpkV7FieldsGetTheirLabels) {
  InstallStylesheets();
  const std::string party = "Podmiot", filing = "Cel złożenia i okres", others = "Pozostałe dane";
  const std::string nip1 = "Identyfikator podatkowy NIP pierwszego podmiotu",
                    nip2 = "Identyfikator podatkowy NIP drugiego podmiotu",
                    pesel1 = "Numer PESEL pierwszego podmiotu",
                    pesel2 = "Numer PESEL drugiego podmiotu", purpose = "Cel złożenia",
                    declaration = "Okres części deklaracyjnej",
                    records = "Okres części ewidencyjnej";
  // A purpose of 1 or 2 gets its text, and other values stand as they are. Months are trimmed and
  // padded to two digits, but 13 is kept. A period with only one part is shown as that part,
  // prefixed by "miesiąc" or "rok". Unknown children keep upper-case names under the others
  // heading, and empty or blank children give no rows.
  struct Case {
    const char* name;
    const char* version;
    std::string children;        // after kChildren, which the page labels already
    std::vector<PageRow> shown;  // exactly the rows these children give, in order
    std::vector<PageRow> rest;   // exactly the rows under "Pozostałe dane"
  } cases[] = {
      {"JPK_V7M, filed for the first time",
       "7.0",
       "<NIP1>5260250274</NIP1><CelZlozenia>1</CelZlozenia><MiesiacCD>1</MiesiacCD>"
       "<RokCD>2026</RokCD><MiesiacCE>1</MiesiacCE><RokCE>2026</RokCE>",
       {{party, nip1, "5260250274"},
        {filing, purpose, "złożenie po raz pierwszy dokumentu za dany okres"},
        {filing, declaration, "01/2026"},
        {filing, records, "01/2026"}},
       {}},
      {"a correction with two parties",
       "6.1",
       "<NIP1>5260250274</NIP1><NIP2>8370000015</NIP2><PESEL1>80051712345</PESEL1>"
       "<PESEL2>82020254321</PESEL2><CelZlozenia>2</CelZlozenia><MiesiacCD>12</MiesiacCD>"
       "<RokCD>2025</RokCD><MiesiacCE>03</MiesiacCE><RokCE>2025</RokCE>",
       {{party, nip1, "5260250274"},
        {party, pesel1, "80051712345"},
        {party, nip2, "8370000015"},
        {party, pesel2, "82020254321"},
        {filing, purpose, "korekta dokumentu"},
        {filing, declaration, "12/2025"},
        {filing, records, "03/2025"}},
       {}},
      {"values that are no known purpose or month stand as they are",
       "7.0",
       "<CelZlozenia>3</CelZlozenia><MiesiacCD>13</MiesiacCD><RokCD>2026</RokCD>"
       "<MiesiacCE> 7 </MiesiacCE><RokCE> 2026 </RokCE>",
       {{filing, purpose, "3"}, {filing, declaration, "13/2026"}, {filing, records, "07/2026"}},
       {}},
      {"half a period",
       "7.0",
       "<MiesiacCD>4</MiesiacCD><RokCE>2026</RokCE>",
       {{filing, declaration, "miesiąc 04"}, {filing, records, "rok 2026"}},
       {}},
      {"unknown children stay, everything escaped",
       "7.0",
       "<NIP1>&lt;b&gt;&amp;1</NIP1><KwartalCD>1</KwartalCD><CelZlozenia>&lt;i&gt;</CelZlozenia>"
       "<Uwagi>a &amp; &lt;b&gt;</Uwagi>",
       {{party, nip1, "&lt;b&gt;&amp;1"}, {filing, purpose, "&lt;i&gt;"}},
       {{others, "KWARTALCD", "1"}, {others, "UWAGI", "a &amp; &lt;b&gt;"}}},
      {"empty children give no rows",
       "7.0",
       "<NIP2/><CelZlozenia> </CelZlozenia><MiesiacCD/><RokCD></RokCD>",
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string page = PrepareHTMLUPOPage(Receipt(c.version, kChildren + c.children), "");
    std::vector<PageRow> shown, rest;
    for (const PageRow& row : PageRows(page)) {
      // Party rows other than the subject's name row, together with all filing rows, are compared
      // in page order. This is why the two-party case lists each party's NIP and PESEL together.
      if (row.section == filing || (row.section == party && row.label != "Nazwa podmiotu"))
        shown.push_back(row);
      if (row.section == others) rest.push_back(row);
    }
    EXPECT_EQ(shown, c.shown) << page;
    EXPECT_EQ(rest, c.rest) << page;
    const bool filed = std::any_of(c.shown.begin(), c.shown.end(),
                                   [&](const PageRow& row) { return row.section == filing; });
    // Each heading must appear only when at least one row is expected under it.
    EXPECT_EQ(Has(page, "<h2>" + filing + "</h2>"), filed) << page;
    EXPECT_EQ(Has(page, "<h2>" + others + "</h2>"), !c.rest.empty()) << page;
  }
}

TEST_F(ReceiptTest, OfficeNameOnThePageOnlyWithACodeList) {
  QERLIN_REQUIRE_SHARED_DATA("ufirma/jpk_v7m/KodyUrzedowSkarbowych.xsd");
  InstallStylesheets();
  // Without a code list, the office cell holds only the code; once a list is in the Xsd folder,
  // the cell starts with the code in parentheses.
  const std::string without = PrepareHTMLUPOPage(Receipt("7.0", kChildren), "");
  EXPECT_TRUE(Has(without, "<td>1471</td>")) << without;
  InstallOfficeList("KodyUrzedowSkarbowych_v8-0E.xsd");
  const std::string with = PrepareHTMLUPOPage(Receipt("7.0", kChildren), "");
  EXPECT_TRUE(Has(with, "<td>( 1471 ) ")) << with;
}

TEST_F(ReceiptTest, NoXsdFolderGivesTheMessageInsteadOfAPage) {
  // The message names the stylesheet that receipt version 7.0 would need.
  SetXsdFolderForTesting((xsd_.path() / "missing").string());
  const std::string page = PrepareHTMLUPOPage(Receipt("7.0", kChildren), "");
  EXPECT_EQ(page.rfind("<html>", 0), 0u);
  EXPECT_TRUE(Has(page, "Brak wymaganego schematu xsl: JpkUPO_v7-0.xsl")) << page;
}

TEST_F(ReceiptTest, OutsideFilesNamedByTheReceiptAreNeverRead) {
  InstallStylesheets();
  const std::string secret = Write(files_.path(), "secret.txt", "TAJNE-DANE");
  const std::string doctype = "<!DOCTYPE ds:Signature [<!ENTITY xxe SYSTEM \"file://" + secret +
                              "\"><!ENTITY % p SYSTEM \"file://" + secret + "\">%p;]>";
  // Both the DOCTYPE entities and an XInclude element name the local file.
  const std::string upo = Receipt("7.0",
                                  "<NumerReferencyjny>A&xxe;B</NumerReferencyjny><xi:include "
                                  "xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"file://" +
                                      secret + "\" parse=\"text\"/>",
                                  doctype);
  std::string receipt, err;
  // Neither result is checked; only the file's text must stay out of every output.
  PrepareUpoXML("", upo, "", "", "", receipt, err);
  EXPECT_FALSE(Has(receipt + err, "TAJNE"));
  EXPECT_FALSE(Has(PrepareHTMLUPOPage(upo, ""), "TAJNE"));
}

TEST_F(ReceiptTest, TheProjectsStylesheetPassesTheComponentsCheck) {
  std::ifstream in(ReceiptStylesheet());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  EXPECT_TRUE(Has(text.str(), "xsl:stylesheet"));
  // Without disable-output-escaping, every value the stylesheet writes stays escaped on the page.
  EXPECT_FALSE(Has(text.str(), "disable-output-escaping"));
}

TEST_F(ReceiptTest, TheExportHandsOutUtf16Pages) {
  InstallStylesheets();
  const char16_t* html = nullptr;
  // The export returns 1 and hands out the page as UTF-16 through the last argument.
  ASSERT_EQ(::PrepareHTMLUPO(Receipt("7.0", kChildren).c_str(), u"", &html), 1);
  const std::string page = platform::Utf16ToUtf8(html);
  EXPECT_TRUE(Has(page, "Ministerstwo Finansów")) << page;
  // A null receipt and a null JPK name give the empty-receipt page; a null output pointer still
  // returns 1.
  ASSERT_EQ(::PrepareHTMLUPO(nullptr, nullptr, &html), 1);
  EXPECT_EQ(platform::Utf16ToUtf8(html),
            "<html>Błąd generowania danych do transformacji UPO-JPK.</html>");
  EXPECT_EQ(::PrepareHTMLUPO("", nullptr, nullptr), 1);
  // This releases the component the export keeps between calls, so later cases start it afresh.
  FreeReceiptComponent();
}

// A registry file that cannot be read, or does not parse, gives a page that says why (naming the
// file) instead of downloading around the proxy the user chose.
TEST_F(ReceiptTest, ARegistryFileThatTellsNoSettingsGivesAPageThatSaysWhy) {
  InstallStylesheets();
  // The export reads the settings as it starts the layer, which a receipt component of an
  // earlier case in this process may still hold.
  FreeReceiptComponent();
  // With every user stopped, the export's own start has to read the damaged registry file.
  StopEveryUser();
  const std::string upo = Receipt("7.0", kChildren);
  for (const RegistryDamage& damage : RegistryDamages()) {
    SCOPED_TRACE(damage.name);
    damage.make(registry_.path());
    const char16_t* html = nullptr;
    // This failure returns 0, but a page that explains it is still handed out.
    EXPECT_EQ(::PrepareHTMLUPO(upo.c_str(), u"", &html), 0);
    ASSERT_NE(html, nullptr);
    const std::string page = platform::Utf16ToUtf8(html);
    EXPECT_EQ(page.find("<html>Błąd generowania danych do transformacji UPO-JPK.<br>"), 0u) << page;
    EXPECT_TRUE(Has(page, "„" + registry_.path() + damage.says)) << page;
    // The component is released before the next damage, so the next call starts the layer again.
    FreeReceiptComponent();
    fs::remove_all(registry_.path());
  }
}

// FinalizeDLL (or the exit) stops a page under way: the page says so, as a stopped validation
// does, whether the stop came before the call began or while it ran.
TEST_F(ReceiptTest, AStoppedPageSaysItWasStopped) {
  InstallStylesheets();
  const std::string upo = Receipt("7.0", kChildren);
  const std::string stopped = "<html>Przygotowanie strony UPO zostało przerwane.</html>";
  {
    SCOPED_TRACE("stopped before the call");
    // The stop comes before the call; the call still returns 1 with the stopped page.
    platform::StopAllWork();
    const char16_t* html = nullptr;
    EXPECT_EQ(::PrepareHTMLUPO(upo.c_str(), u"", &html), 1);
    EXPECT_EQ(platform::Utf16ToUtf8(html), stopped);
    // Reopening the stop path lets the later calls run.
    platform::OpenStopPath();
  }
  {
    SCOPED_TRACE("stopped while the call runs");
    // The call reads the stored settings first: it waits there until the stop has come.
    std::atomic<bool> stopCame{false};
    // The hook blocks the settings read until the other thread has sent the stop, so the stop
    // lands while the call runs.
    SetLoadInternetSettingsProc([&] {
      while (!stopCame) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::thread stopper([&] {
      // The stopper waits up to ten seconds for the call to register as work, so StopAllWork
      // cannot come too early.
      EXPECT_TRUE(qerlin::test::EventuallyTrue([] { return platform::RegisteredWorkCount() > 0; },
                                               std::chrono::seconds(10)));
      platform::StopAllWork();
      stopCame = true;
    });
    const char16_t* html = nullptr;
    EXPECT_EQ(::PrepareHTMLUPO(upo.c_str(), u"", &html), 1);
    // Joining before reading html makes sure the stopper's checks have finished.
    stopper.join();
    EXPECT_EQ(platform::Utf16ToUtf8(html), stopped);
    // The hook is removed, so the last call reads the settings normally.
    SetLoadInternetSettingsProc(nullptr);
    platform::OpenStopPath();
  }
  // The next page is made as ever.
  const char16_t* html = nullptr;
  EXPECT_EQ(::PrepareHTMLUPO(upo.c_str(), u"", &html), 1);
  EXPECT_TRUE(Has(platform::Utf16ToUtf8(html), "Ministerstwo Finansów"));
  FreeReceiptComponent();
}

// ---- The component on its own ----

TEST_F(ReceiptTest, ComponentWithoutADocumentAndAfterCancel) {
  TXMLToHTML component;
  // Each message ends with <br> and CRLF. After Cancel, HTML returns the cancel message even
  // though XML was set.
  EXPECT_EQ(component.HTML(""), "Brak danych xml do wykonania transformacji xslt.<br>\r\n");
  component.SetXML("<JPK><Naglowek>");
  EXPECT_TRUE(Has(component.HTML(""), "Błąd przetwarzania danych wejściowych!"));
  component.Cancel();
  EXPECT_EQ(component.HTML(""), "Anulowano generowanie podglądu dokumentu.<br>\r\n");
}

TEST_F(ReceiptTest, ComponentDropsEmptyElementsWhenAsked) {
  TXMLToHTML component;
  // With this on, empty elements are dropped even when they carry attributes, but an element
  // holding only whitespace stays.
  component.SetRemoveBlancNode(true);
  component.SetXML(
      "<a:JPK xmlns:a=\"urn:jpk\"><a:Naglowek><a:KodFormularza kodSystemowy=\"X (1)\" "
      "wersjaSchemy=\"1-0\">X</a:KodFormularza><a:KodUrzedu>0202</a:KodUrzedu></a:Naglowek>"
      "<a:E1/><a:E2></a:E2><a:E3 b=\"1\"/><a:W> </a:W></a:JPK>");
  const std::string& text = component.XML();
  EXPECT_FALSE(Has(text, "E1"));
  EXPECT_FALSE(Has(text, "E2"));
  EXPECT_FALSE(Has(text, "E3"));
  EXPECT_TRUE(Has(text, "<a:W> </a:W>")) << text;
  // KodUS returns the header's KodUrzedu text, keeping its leading zero.
  EXPECT_EQ(component.KodUS(), "0202");
}

TEST_F(ReceiptTest, StylesheetsNeitherWriteFilesNorReachTheNetwork) {
  const std::string written = (files_.path() / "written.html").string();
  // The stylesheet tries to write a file through exsl:document and to fetch a document over the
  // network; only the file is checked here.
  const std::string stylesheet =
      Write(files_.path(), "writer.xsl",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xsl:stylesheet version=\"1.0\" "
            "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
            "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">"
            "<xsl:template match=\"/\"><exsl:document href=\"" +
                written +
                "\"><p>x</p></exsl:document><p>strona</p>"
                "<xsl:copy-of select=\"document('http://127.0.0.1:9/x.xml')\"/></xsl:template>"
                "</xsl:stylesheet>");
  TXMLToHTML component;
  component.SetMakeJpkUpo(true);
  component.SetXML(
      "<a:JPK xmlns:a=\"urn:jpk\"><a:Naglowek><a:KodFormularza kodSystemowy=\"X (1)\" "
      "wersjaSchemy=\"1-0\">X</a:KodFormularza></a:Naglowek></a:JPK>");
  // The page itself is ignored; what matters is whether anything was written while rendering.
  component.HTML(stylesheet);
  EXPECT_FALSE(fs::exists(written));
}

// A stylesheet in the buffer (brought by a schema import, or planted) never renders a receipt;
// the shipped one does, and a link in the buffer under its name is never written through.
TEST_F(ReceiptTest, OnlyShippedOrNamedStylesheetsRenderAReceipt) {
  InstallStylesheets();
  // A sheet for version 6.2 in the buffer does not count: the page reports the stylesheet as
  // missing and carries none of the planted markup.
  Write(buffer_.path(), "JpkUPO_v6-2.xsl",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xsl:stylesheet version=\"1.0\" "
        "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:template match=\"/\">"
        "<html><script>alert(1)</script></html></xsl:template></xsl:stylesheet>");
  const std::string planted = PrepareHTMLUPOPage(Receipt("6.2", kChildren), "");
  EXPECT_FALSE(Has(planted, "<script>")) << planted;
  EXPECT_TRUE(Has(planted, "Brak wymaganego schematu xsl: JpkUPO_v6-2.xsl.")) << planted;

  const std::string victim = Write(files_.path(), "victim.html", "victim");
  // The link in the buffer has the shipped sheet's name; the page is still rendered, and the
  // linked file keeps its text.
  fs::create_symlink(victim, buffer_.path() / "JpkUPO_v7-0.xsl");
  const std::string page = PrepareHTMLUPOPage(Receipt("7.0", kChildren), "");
  EXPECT_TRUE(Has(page, "f3a1c2b4d5e6f708a9b0c1d2e3f4a5b6")) << page;
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "victim");
}

TEST_F(ReceiptTest, TheNamedStylesheetWinsOverAStaleBufferedCopy) {
  const auto sheet = [](const std::string& word) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xsl:stylesheet version=\"1.0\" "
           "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:output method=\"html\"/>"
           "<xsl:template match=\"/\"><html><p>" +
           word + "</p></html></xsl:template></xsl:stylesheet>";
  };
  const std::string document =
      "<a:JPK xmlns:a=\"urn:jpk\"><a:Naglowek><a:KodFormularza kodSystemowy=\"X (1)\" "
      "wersjaSchemy=\"1-0\">X</a:KodFormularza></a:Naglowek></a:JPK>";
  TXMLToHTML component;
  component.SetMakeJpkUpo(true);
  component.SetBufferDir(bufferDir());
  // The buffered name is built from the form code's system code with its space removed ("X (1)"
  // gives "X(1)") and the version ("1-0" gives "_v1-0"). The sheet passed to HTML must be the one
  // used instead.
  Write(buffer_.path(), "X(1)_v1-0.xsl", sheet("stary"));
  const std::string named = Write(files_.path(), "nowy.xsl", sheet("nowy"));
  component.SetXML(document);
  const std::string page = component.HTML(named);
  EXPECT_TRUE(Has(page, "nowy")) << page;
}

}  // namespace
}  // namespace qerlin::xml::test
