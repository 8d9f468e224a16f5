// Reading a JPK document's header and subject: both routes on a JPK_V7M document, the node
// budget of the file route, values that do not convert, documents that are no JPK and
// documents that try to pull in outside files.
#include "xml/jpk_file_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "xml_fixture.h"

namespace qerlin::xml::test {
namespace {

// Header elements without prefixes, holding the values the route test expects; Prefixed puts each
// element into the tns namespace, while the test of bad values writes its own prefixed header
// instead.
constexpr const char* kV7mHeader = R"xml(<Naglowek>
    <KodFormularza kodSystemowy="JPK_V7M (3)" wersjaSchemy="1-0E">JPK_VAT</KodFormularza>
    <WariantFormularza>3</WariantFormularza>
    <DataWytworzeniaJPK>2026-03-10T10:30:00+01:00</DataWytworzeniaJPK>
    <CelZlozenia poz="P_7">1</CelZlozenia>
    <KodUrzedu>1471</KodUrzedu>
    <Rok>2026</Rok>
    <Miesiac>2</Miesiac>
  </Naglowek>)xml";

// A JPK_V7M document: `header` and `subject` go in as they stand.
std::string V7m(const std::string& header, const std::string& subject,
                const std::string& before = "") {
  // `before` lands between the XML declaration and the root, which is where tests put comments,
  // processing instructions or a DOCTYPE. The closing Deklaracja with Pouczenia is what lets
  // DeklaracjaExists report true.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + before +
         "<tns:JPK xmlns:tns=\"http://crd.gov.pl/wzor/2025/12/19/14090/\" "
         "xmlns:etd=\"http://crd.gov.pl/xml/schematy/dziedzinowe/mf/2022/09/13/eD/DefinicjeTypy/"
         "\">" +
         header + "<tns:Podmiot1 rola=\"Podatnik\">" + subject +
         "</tns:Podmiot1><tns:Deklaracja><tns:Pouczenia>1</tns:Pouczenia></tns:Deklaracja>"
         "</tns:JPK>";
}

// Only tag names get the prefix, never attributes: for example, "<Rok>2026</Rok>" becomes
// "<tns:Rok>2026</tns:Rok>".
std::string Prefixed(std::string text) {
  // The header's elements in the document's namespace, as real files write them.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    // A start tag gets the prefix right after '<'. The '?' check keeps an XML declaration or
    // processing instruction unchanged.
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] != '/' && text[i + 1] != '?')
      out += "tns:";
    // For an end tag, the '/' is copied here and i skips the original one, so the prefix ends up
    // between '/' and the name.
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') {
      out += '/';
      out += "tns:";
      ++i;
    }
  }
  return out;
}

// A company subject in the tns namespace; its name holds an escaped ampersand, which the reader is
// expected to give back as a plain '&'.
const std::string kCompany =
    "<tns:OsobaNiefizyczna><tns:NIP>5250000127</tns:NIP>"
    "<tns:PelnaNazwa>Kowalski &amp; Syn Sp. z o.o.</tns:PelnaNazwa>"
    "<tns:Email>biuro@kowalski.example</tns:Email></tns:OsobaNiefizyczna>";
// A natural-person subject: the identity elements use the etd prefix, while Email stays in tns.
const std::string kPerson =
    "<tns:OsobaFizyczna><etd:NIP>8370000015</etd:NIP><etd:ImiePierwsze>Anna</etd:ImiePierwsze>"
    "<etd:Nazwisko>Nowak</etd:Nazwisko><etd:DataUrodzenia>1980-05-17</etd:DataUrodzenia>"
    "<tns:Email>anna@nowak.example</tns:Email></tns:OsobaFizyczna>";

// Gives the day value ReadJpkDate returns for the joined text; it serves as the expected value for
// dates and as the base for moments. The parts are joined as std::to_string writes them, with no
// zero padding.
double Day(int y, int m, int d) {
  return ReadJpkDate(std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d));
}

// Fixture whose Write drops documents into the xsd_ temporary folder supplied by XmlLayerTest.
class JpkFileInfoTest : public XmlLayerTest {
 protected:
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // path is returned. Binary mode writes the text byte for byte.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (xsd_.path() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

TEST(JpkDates, ReadOnlyWhatTheFormatsAllow) {
  EXPECT_EQ(ReadJpkDate("1899-12-30"), 0);
  EXPECT_EQ(ReadJpkDate("1900-01-01"), 2);
  // Each bad text breaks one rule: it is empty, has a month or day out of range, a two-digit year,
  // the wrong separator, or trailing characters.
  for (const char* bad : {"", "2026-13-01", "2026-02-30", "26-01-01", "2026/01/01", "2026-01-01x"})
    EXPECT_EQ(ReadJpkDate(bad), 0) << bad;

  // Worked case: 10:30 at +01:00 is 09:30 UTC, which is 9.5 hours. 01:00:00.5 at -02:00 is
  // 03:00:00.5 UTC, which is 3 + 0.5/3600 hours.
  struct Case {
    const char* text;
    bool reads;
    double hoursAfterMidnightUtc;  // of 2026-03-10
  } cases[] = {
      {"2026-03-10T10:30:00Z", true, 10.5},
      {"2026-03-10T10:30:00", true, 10.5},  // no zone: UTC
      {"2026-03-10T10:30:00+01:00", true, 9.5},
      {"2026-03-10T01:00:00.5-02:00", true, 3 + 0.5 / 3600},
      {"2026-03-10T10:30", false, 0},
      {"2026-03-10 10:30:00", false, 0},
      {"2026-03-10T25:00:00Z", false, 0},
      {"2026-03-10T10:30:00+1", false, 0},
  };
  for (const Case& c : cases) {
    // Starting at -1 makes sure a successful read really writes the value.
    TDateTime value = -1;
    // ASSERT ends the whole test at the first case whose read result differs, so no value check
    // runs on a stale value.
    ASSERT_EQ(ReadXsdDateTime(c.text, value), c.reads) << c.text;
    if (!c.reads) continue;
    // A tolerance of 1e-9 days is under a tenth of a millisecond, so the half second in the fourth
    // case (about 5.8e-6 days) still has to match.
    EXPECT_NEAR(value, Day(2026, 3, 10) + c.hoursAfterMidnightUtc / 24, 1e-9) << c.text;
  }
}

TEST_F(JpkFileInfoTest, BothRoutesReadAV7mDocument) {
  const std::string text = V7m(Prefixed(kV7mHeader), kCompany);
  const std::string file = Write("JPK_V7M.xml", text);
  // MakeJPKInfo takes the document text first and a file path second; each pass fills exactly one
  // of them with the same document.
  for (const bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    // The constructor flag turns on reading of the full header; with false (see the next test) the
    // header keeps its cleared values.
    TJPKFileInfo info(true);
    std::string err;
    ASSERT_TRUE(info.MakeJPKInfo(fromFile ? "" : text, fromFile ? file : "", err)) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(info.RootName(), "JPK");
    EXPECT_EQ(info.RootPrefix(), "tns");
    EXPECT_EQ(info.RootNamespaceUri(), "http://crd.gov.pl/wzor/2025/12/19/14090/");
    // The file route reports only the file's name, without its folder; the memory route reports
    // nothing.
    EXPECT_EQ(info.SourceFileName(), fromFile ? "JPK_V7M.xml" : "");
    const TNaglowekJPK& h = info.Naglowek();
    EXPECT_EQ(h.KodFormularza(), "JPK_VAT");
    EXPECT_EQ(h.KodSystemowy(), "JPK_V7M (3)");
    EXPECT_EQ(h.WersjaSchemy(), "1-0E");
    EXPECT_EQ(h.WariantFormularza(), 3);
    EXPECT_EQ(h.CelZlozenia(), 1);
    // The +01:00 offset moves 10:30 to 9.5 hours UTC.
    EXPECT_NEAR(h.DataWytworzeniaJPK(), Day(2026, 3, 10) + 9.5 / 24, 1e-9);
    EXPECT_EQ(h.KodUrzedu(), "1471");
    EXPECT_EQ(h.Rok(), 2026);
    EXPECT_EQ(h.Miesiac(), 2);
    const TIdentyfikatorPodmiotuJPK& id = info.Podmiot1().IdentyfikatorPodmiotu();
    EXPECT_EQ(id.NIP(), "5250000127");
    EXPECT_EQ(id.PelnaNazwa(), "Kowalski & Syn Sp. z o.o.");
    EXPECT_EQ(id.Email(), "biuro@kowalski.example");
    EXPECT_FALSE(id.OsFiz());
    EXPECT_TRUE(info.NewFormatVAT());
    EXPECT_TRUE(info.DeklaracjaExists());
    EXPECT_FALSE(info.LsNsNames().empty());
  }
}

// Only the file route is checked here. The subject element names are lower case, and NIP sits
// under an unrelated namespace.
TEST_F(JpkFileInfoTest, FileRouteReadsANaturalPersonWhateverThePrefixes) {
  // Lower-case names and other prefixes: only the local name counts.
  const std::string person =
      "<tns:osobafizyczna><x:nip xmlns:x=\"urn:x\">8370000015</x:nip><etd:ImiePierwsze>Anna"
      "</etd:ImiePierwsze><etd:Nazwisko>Nowak</etd:Nazwisko><etd:DataUrodzenia>1980-05-17"
      "</etd:DataUrodzenia></tns:osobafizyczna>";
  const std::string file = Write("osoba.xml", V7m(Prefixed(kV7mHeader), person));
  TJPKFileInfo info(false);
  std::string err;
  ASSERT_TRUE(info.MakeJPKInfo("", file, err)) << err;
  const TIdentyfikatorPodmiotuJPK& id = info.Podmiot1().IdentyfikatorPodmiotu();
  EXPECT_TRUE(id.OsFiz());
  EXPECT_EQ(id.NIP(), "8370000015");
  EXPECT_EQ(id.ImiePierwsze(), "Anna");
  EXPECT_EQ(id.Nazwisko(), "Nowak");
  EXPECT_EQ(id.DataUrodzenia(), Day(1980, 5, 17));
  // A natural person gets no full name; the name is split into first name and surname instead.
  EXPECT_EQ(id.PelnaNazwa(), "");
  // Without FullInfo the header keeps its cleared values.
  EXPECT_EQ(info.Naglowek().WariantFormularza(), -1);
  EXPECT_EQ(info.Naglowek().KodSystemowy(), "");
  EXPECT_FALSE(info.NewFormatVAT());
  EXPECT_FALSE(info.DeklaracjaExists());
}

// Without the OsobaNiefizyczna wrapper, the identity fields are read straight from Podmiot1's
// children.
TEST_F(JpkFileInfoTest, FileRouteReadsNipDirectlyUnderTheSubject) {
  const std::string subject =
      "<tns:NIP>5250000127</tns:NIP><tns:PelnaNazwa>Firma</tns:PelnaNazwa>"
      "<tns:Email>a@b.example</tns:Email>";
  const std::string file = Write("nip.xml", V7m(Prefixed(kV7mHeader), subject));
  TJPKFileInfo info(true);
  std::string err;
  ASSERT_TRUE(info.MakeJPKInfo("", file, err)) << err;
  const TIdentyfikatorPodmiotuJPK& id = info.Podmiot1().IdentyfikatorPodmiotu();
  EXPECT_EQ(id.NIP(), "5250000127");
  EXPECT_EQ(id.PelnaNazwa(), "Firma");
  EXPECT_EQ(id.Email(), "a@b.example");
}

// Ten pads come to 30 nodes plus the document's own nodes, so Podmiot1 is still reached. Forty
// pads come to 120 nodes inside the header alone, so the budget runs out before the subject.
TEST_F(JpkFileInfoTest, FileRouteStopsAfterAHundredNodes) {
  // Each padding element costs three nodes (start, text, end) inside the header.
  const auto padded = [](int count) {
    std::string header = "<tns:Naglowek>";
    for (int i = 0; i < count; ++i) header += "<tns:X>1</tns:X>";
    return header + "<tns:KodUrzedu>1471</tns:KodUrzedu></tns:Naglowek>";
  };
  struct Case {
    int padding;
    bool subjectFound;
  } cases[] = {{10, true}, {40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.padding);
    const std::string file = Write("padded.xml", V7m(padded(c.padding), kCompany));
    TJPKFileInfo info(true);
    std::string err;
    // Running out of the budget is not an error: the call still succeeds and the subject is simply
    // left empty.
    EXPECT_TRUE(info.MakeJPKInfo("", file, err)) << err;
    EXPECT_EQ(info.Podmiot1().IdentyfikatorPodmiotu().NIP(), c.subjectFound ? "5250000127" : "");
  }
}

TEST_F(JpkFileInfoTest, ValuesThatDoNotConvertTakeTheirDefaults) {
  // Each field falls back on its own: the one readable date, DataDo, is still taken even though
  // every field around it is bad.
  const std::string header =
      "<tns:Naglowek><tns:WariantFormularza>trzy</tns:WariantFormularza>"
      "<tns:CelZlozenia>1.5</tns:CelZlozenia><tns:Rok>dwa tysiące</tns:Rok>"
      "<tns:DataOd>2026-13-01</tns:DataOd><tns:DataDo>2026-02-28</tns:DataDo>"
      "<tns:DataWytworzeniaJPK>wczoraj</tns:DataWytworzeniaJPK></tns:Naglowek>";
  const std::string text = V7m(header, kCompany);
  const std::string file = Write("bad.xml", text);
  for (const bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    TJPKFileInfo info(true);
    std::string err;
    ASSERT_TRUE(info.MakeJPKInfo(fromFile ? "" : text, fromFile ? file : "", err)) << err;
    // Fields that do not convert keep their cleared values: -1 for the variant and the purpose, 0
    // for the year and for dates.
    EXPECT_EQ(info.Naglowek().WariantFormularza(), -1);
    EXPECT_EQ(info.Naglowek().CelZlozenia(), -1);
    EXPECT_EQ(info.Naglowek().Rok(), 0);
    EXPECT_EQ(info.Naglowek().DataOd(), 0);
    EXPECT_EQ(info.Naglowek().DataDo(), Day(2026, 2, 28));
    EXPECT_EQ(info.Naglowek().DataWytworzeniaJPK(), 0);
  }
}

TEST_F(JpkFileInfoTest, ClearedValuesBeforeAndAfterARead) {
  TJPKFileInfo info(true);
  // A fresh object holds 0; a read first clears the header, which sets the variant to -1.
  EXPECT_EQ(info.Naglowek().WariantFormularza(), 0);  // before the first Clear
  std::string err;
  ASSERT_TRUE(info.MakeJPKInfo(V7m("", kCompany), "", err)) << err;
  EXPECT_EQ(info.Naglowek().WariantFormularza(), -1);
  // CopyData takes over the values read from the full file; its true result is part of what is
  // checked.
  TNaglowekJPK copy(true);
  const std::string file = Write("full.xml", V7m(Prefixed(kV7mHeader), kCompany));
  ASSERT_TRUE(info.MakeJPKInfo("", file, err)) << err;
  EXPECT_TRUE(copy.CopyData(info.Naglowek()));
  EXPECT_EQ(copy.KodUrzedu(), "1471");
  EXPECT_EQ(copy.Miesiac(), 2);
}

TEST_F(JpkFileInfoTest, DocumentsThatAreNoJpk) {
  // Each message is compared only up to its own length, so err may carry more text after it.
  const std::string red = "<font color=\"red\">";
  struct Case {
    const char* name;
    std::string memory;
    std::string fileText;  // written when not empty
    bool missingFile;
    std::string message;
  } cases[] = {
      {"missing file", "", "", true, red + "Brak wymaganych danych wejściowych!</font><br>"},
      {"other root", "", "<?xml version=\"1.0\"?><Faktura><Podmiot1/></Faktura>", false,
       red + "Nieprawidłowy plik JPK!</font><br>"},
      {"text that does not parse", "<JPK><Naglowek>", "", false,
       red + "Błąd przetwarzania danych wejściowych!</font><br>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // There are three inputs: a path in the folder that is never written, no file at all (so the
    // memory text is used), or a written file with the wrong root.
    const std::string file = c.missingFile        ? (xsd_.path() / "none.xml").string()
                             : c.fileText.empty() ? std::string()
                                                  : Write("other.xml", c.fileText);
    TJPKFileInfo info(true);
    std::string err;
    EXPECT_FALSE(info.MakeJPKInfo(c.memory, file, err));
    EXPECT_EQ(err.substr(0, c.message.size()), c.message);
  }
  // A comment and a processing instruction before the root are passed over.
  TJPKFileInfo info(false);
  std::string err;
  const std::string file = Write(
      "comment.xml", V7m(Prefixed(kV7mHeader), kCompany, "<!-- eksport --><?program wersja?>"));
  EXPECT_TRUE(info.MakeJPKInfo("", file, err)) << err;
  EXPECT_EQ(info.Podmiot1().IdentyfikatorPodmiotu().NIP(), "5250000127");
}

TEST_F(JpkFileInfoTest, OutsideFilesNamedByTheDocumentAreNeverRead) {
  const std::string secret = Write("secret.txt", "TAJNE-DANE");
  // A general entity and a parameter entity both name the same local file; the parameter entity is
  // also expanded inside the internal subset.
  const std::string doctype = "<!DOCTYPE tns:JPK [<!ENTITY xxe SYSTEM \"file://" + secret +
                              "\"><!ENTITY % p SYSTEM \"file://" + secret + "\">%p;]>";
  const std::string subject =
      "<tns:OsobaNiefizyczna><tns:NIP>5250000127</tns:NIP><tns:PelnaNazwa>A&xxe;B"
      "</tns:PelnaNazwa></tns:OsobaNiefizyczna>";
  const std::string text = V7m(Prefixed(kV7mHeader), subject, doctype);
  const std::string file = Write("xxe.xml", text);
  for (const bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    TJPKFileInfo info(true);
    std::string err;
    // The result is not checked: the read may succeed or fail. Only the file's text must stay out
    // of both the name and the message.
    info.MakeJPKInfo(fromFile ? "" : text, fromFile ? file : "", err);
    EXPECT_EQ(info.Podmiot1().IdentyfikatorPodmiotu().PelnaNazwa().find("TAJNE"),
              std::string::npos);
    EXPECT_EQ(err.find("TAJNE"), std::string::npos);
  }
}

}  // namespace
}  // namespace qerlin::xml::test
