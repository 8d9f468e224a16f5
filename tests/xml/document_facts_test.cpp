// The facts the layer reads from a JPK document, the text it validates, and XML resources.
#include "xml/document_facts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "xml/outside_documents.h"
#include "xml/xml_resources.h"
#include "xml_fixture.h"

namespace qerlin::xml::test {
namespace {

namespace fs = std::filesystem;

// The default namespace of documents built by Jpk and the namespace bound to the etd prefix; the
// expected facts and namespace lists below are built from these two.
constexpr const char* kNamespace = "http://crd.gov.pl/wzor/2025/12/19/14090/";
constexpr const char* kTypes = "http://crd.gov.pl/xml/schematy/dziedzinowe/mf/2022/09/13/eD/";

// rootAttributes is pasted straight after the declarations, so any value must start with a space.
std::string Jpk(const std::string& header, const std::string& rootAttributes = "") {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<JPK xmlns=\"") + kNamespace +
         "\" xmlns:etd=\"" + kTypes + "\"" + rootAttributes + "><Naglowek>" + header +
         "</Naglowek><Podmiot1/></JPK>";
}

// From this header the tests expect the form code "JPK_VAT", the system code "JPK_V7M (3)" and the
// schema version "1-0E".
const std::string kHeader =
    "<KodFormularza kodSystemowy=\"JPK_V7M (3)\" wersjaSchemy=\"1-0E\">JPK_VAT</KodFormularza>"
    "<WariantFormularza>3</WariantFormularza>";

using DocumentFactsTest = XmlLayerTest;

// AnalyzeXmlDocument takes the namespace from the root and the other facts from a single
// KodFormularza. It lists the root's declarations as prefix=uri, with the default one named after
// the root ("JPK=") and first, even when declared later. Without kodSystemowy the system code is
// the form code plus the variant: "VAT-7" and 3 give "VAT-7 (3)". Two form codes fail without an
// error line.
TEST_F(DocumentFactsTest, AnalysesTheRootAndTheFormCode) {
  StartXmlLib(false);
  struct Case {
    const char* name;
    std::string document;
    bool result;
    DocumentFacts facts;
    std::vector<std::string> namespaces;
    std::vector<std::string> lines;
  } cases[] = {
      {"default namespace",
       Jpk(kHeader),
       true,
       {kNamespace, "JPK_VAT", "JPK_V7M (3)", "1-0E"},
       {std::string("JPK=") + kNamespace, std::string("etd=") + kTypes},
       {}},
      {"prefixed root",
       "<tns:JPK xmlns:tns=\"urn:x\"><tns:Naglowek><tns:KodFormularza kodSystemowy=\"S\" "
       "wersjaSchemy=\"1\">F</tns:KodFormularza></tns:Naglowek></tns:JPK>",
       true,
       {"urn:x", "F", "S", "1"},
       {"tns=urn:x"},
       {}},
      {"variant instead of a system code",
       Jpk("<KodFormularza>VAT-7</KodFormularza><WariantFormularza>3</WariantFormularza>"),
       true,
       {kNamespace, "VAT-7", "VAT-7 (3)", ""},
       {std::string("JPK=") + kNamespace, std::string("etd=") + kTypes},
       {}},
      {"two form codes",
       Jpk("<KodFormularza kodSystemowy=\"A\">A</KodFormularza>"
           "<KodFormularza kodSystemowy=\"B\">B</KodFormularza>"),
       false,
       {kNamespace, "", "", ""},
       {std::string("JPK=") + kNamespace, std::string("etd=") + kTypes},
       {}},
      {"no form code",
       Jpk("<Inny/>"),
       false,
       {kNamespace, "", "", ""},
       {std::string("JPK=") + kNamespace, std::string("etd=") + kTypes},
       {"W pliku xml nie odnaleziono artybutu \"KodFormularza\".<br>"}},
      {"no namespace",
       "<JPK><KodFormularza kodSystemowy=\"S\">F</KodFormularza></JPK>",
       false,
       {},
       {},
       {"W pliku xml nie odnaleziono lokalizacji URL schematów xls, xsd.<br>"}},
      {"default namespace declared after another",
       "<JPK xmlns:a=\"urn:a\" xmlns=\"urn:d\"><KodFormularza kodSystemowy=\"S\" "
       "wersjaSchemy=\"2\">F</KodFormularza></JPK>",
       true,
       {"urn:d", "F", "S", "2"},
       {"JPK=urn:d", "a=urn:a"},
       {}},
  };
  for (const Case& c : cases) {
    ClearXmlErrors();
    const platform::XmlDocPtr doc = ReadOutsideMemory(c.document, kQuietOptions);
    ASSERT_TRUE(doc) << c.name;
    std::vector<std::string> namespaces;
    // Starting from "stale" proves each field is overwritten: fields with nothing found come back
    // empty, and "no namespace" clears all four.
    DocumentFacts facts{"stale", "stale", "stale", "stale"};
    EXPECT_EQ(AnalyzeXmlDocument(doc.get(), &namespaces, facts), c.result) << c.name;
    EXPECT_EQ(facts.namespaceAddress, c.facts.namespaceAddress) << c.name;
    EXPECT_EQ(facts.formCode, c.facts.formCode) << c.name;
    EXPECT_EQ(facts.systemCode, c.facts.systemCode) << c.name;
    EXPECT_EQ(facts.schemaVersion, c.facts.schemaVersion) << c.name;
    EXPECT_EQ(namespaces, c.namespaces) << c.name;
    EXPECT_EQ(ErrorLines(), c.lines) << c.name;
  }
}

// Even without a namespace the root is searched further, so the last error line reports the
// missing form code.
TEST_F(DocumentFactsTest, AReceiptWithoutANamespaceIsStillLookedInto) {
  StartXmlLib(false);
  const platform::XmlDocPtr doc = ReadOutsideMemory("<Potwierdzenie><A/></Potwierdzenie>", 0);
  std::vector<std::string> namespaces;
  DocumentFacts facts;
  EXPECT_FALSE(AnalyzeXmlDocument(doc.get(), &namespaces, facts));
  const std::vector<std::string> lines = ErrorLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "W pliku xml nie odnaleziono artybutu \"KodFormularza\".<br>");
}

// While cancelled, analysis fails without adding any error line, and a null document fails too.
TEST_F(DocumentFactsTest, AddsNoLineWhileCancelled) {
  StartXmlLib(false);
  XmlCancelFlag() = true;
  for (const std::string& document : {std::string("<JPK/>"), Jpk("<Inny/>")}) {
    const platform::XmlDocPtr doc = ReadOutsideMemory(document, kQuietOptions);
    std::vector<std::string> namespaces;
    DocumentFacts facts;
    EXPECT_FALSE(AnalyzeXmlDocument(doc.get(), &namespaces, facts));
  }
  EXPECT_TRUE(ErrorLines().empty());
  std::vector<std::string> namespaces;
  DocumentFacts facts;
  EXPECT_FALSE(AnalyzeXmlDocument(nullptr, &namespaces, facts));
}

// EvalXPath takes space-separated prefix=uri items and tolerates surrounding spaces. An item
// without "=" fails, and an expression matching no nodes also fails; neither adds an error line.
TEST_F(DocumentFactsTest, RegistersNamespaceItemsUntilLibxml2RefusesOne) {
  StartXmlLib(false);
  const platform::XmlDocPtr doc =
      ReadOutsideMemory("<a:r xmlns:a=\"urn:a\" xmlns:b=\"urn:b\"><b:x>1</b:x></a:r>", 0);
  EXPECT_TRUE(EvalXPath(doc.get(), "//p:x", "  q=urn:a p=urn:b "));
  EXPECT_FALSE(EvalXPath(doc.get(), "//p:x", "q=urn:a p"));
  EXPECT_FALSE(EvalXPath(doc.get(), "//p:y", "p=urn:b")) << "an empty node set is no result";
  EXPECT_TRUE(ErrorLines().empty());

  platform::XmlXPathContextPtr context(xmlXPathNewContext(doc.get()));
  // The item with an empty prefix is refused with one line showing prefix and href, the href
  // escaped for HTML, yet the call still returns 0. An item without "=" gives -1.
  EXPECT_EQ(RegisterXPathNamespaces(context.get(), "p=urn:b =<urn> q=urn:a"), 0);
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{"Błąd rejestracji przestrzeni nazw:<br>"
                                                   "prefix=\"\" href=\"&lt;urn&gt;\"<br>"});
  EXPECT_EQ(RegisterXPathNamespaces(context.get(), "p=urn:b no-equals"), -1);
}

// PrepareXmlForValidation is given either text (with an empty path) or a file path (with empty
// text). It fills facts and namespaces and returns the reformatted text, indented by two spaces.
// The file name here contains a space and angle brackets.
TEST_F(DocumentFactsTest, PreparesTheReformattedTextToValidate) {
  StartXmlLib(false);
  std::vector<std::string> namespaces;
  DocumentFacts facts;
  std::string text;
  EXPECT_TRUE(PrepareXmlForValidation("", Jpk(kHeader), namespaces, facts, text));
  EXPECT_EQ(text, ReformatXml(Jpk(kHeader)));
  EXPECT_NE(text.find("\n  <Naglowek>"), std::string::npos) << text;
  EXPECT_EQ(facts.systemCode, "JPK_V7M (3)");

  const fs::path file = buffer_.path() / "dokument <1>.xml";
  qerlin::test::WriteFile(file, Jpk(kHeader));
  std::vector<std::string> fresh;
  EXPECT_TRUE(PrepareXmlForValidation(file.string(), "", fresh, facts, text));
  EXPECT_EQ(text, ReformatXml(Jpk(kHeader)));
  EXPECT_TRUE(ErrorLines().empty()) << XmlErrorText();
}

// The text to validate comes from one parse; it is the text that writing the document out
// plain and reformatting that would give, whatever the document's shape.
TEST_F(DocumentFactsTest, TheTextToValidateIsTheReformattedPlainText) {
  StartXmlLib(false);
  // The shapes cover comments, processing instructions, both empty-element forms, mixed content
  // with references, CDATA, and escaped line breaks, tabs and quotes in attributes. They also
  // include a foreign-namespace attribute, a non-UTF-8 encoding, and a standalone declaration with
  // CRLF line ends.
  const std::string shapes[] = {
      Jpk(kHeader),
      Jpk(kHeader + "<!-- uwaga --><?pi dane?><Pusty/><Pusty></Pusty>"),
      Jpk(kHeader + "\n  <Opis>tekst <b>mieszany</b> &amp; &#x141;&#243;d&#378;</Opis>\n"),
      Jpk(kHeader + "<Opis><![CDATA[<nie znacznik> & ]]>koniec</Opis>"),
      Jpk(kHeader + "<Kwota a=\"1&#10;2&#9;3\" b='\"'>1.00</Kwota>"),
      Jpk(kHeader + "<etd:Typ xmlns:x=\"urn:x\" x:atrybut=\"w\"><x:Dziecko/></etd:Typ>"),
      "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<JPK><Nazwa>\xa3\xf3"
      "d\x9f</Nazwa></JPK>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" "
      "standalone=\"yes\"?>\r\n<JPK>\r\n\t<A>1</A>\r\n</JPK>",
  };
  for (const std::string& shape : shapes) {
    SCOPED_TRACE(shape);
    const platform::XmlDocPtr doc = ReadOutsideMemory(shape, kQuietOptions);
    ASSERT_TRUE(doc);
    // Serialising with false and then reformatting is the reference. The check at the end shows
    // that SerialiseXml with true gives the same result in one step.
    const std::string expected = ReformatXml(SerialiseXml(doc.get(), false));
    std::vector<std::string> namespaces;
    DocumentFacts facts;
    std::string text;
    PrepareXmlForValidation("", shape, namespaces, facts, text);
    // The last two shapes have no namespace or form code, so no text is produced for them and only
    // the final check applies.
    if (!text.empty()) {
      EXPECT_EQ(text, expected);
    }
    // Documents without a system code end before the text; compare the step on its own.
    EXPECT_EQ(SerialiseXml(doc.get(), true), expected);
  }
}

// On failure the text is emptied, and a summary line goes before the lines already present. A
// parse failure puts the parser's message right after the summary. The 21-character input ends
// early, so the parser reports column 22, one past its end. A failed analysis appends its own line
// below, and a missing file adds nothing.
TEST_F(DocumentFactsTest, PutsTheReasonOfAFailedPreparationAtTheTop) {
  StartXmlLib(false);
  const fs::path broken = buffer_.path() / "zły <1>.xml";
  qerlin::test::WriteFile(broken, "<JPK><unclosed></JPK>");
  const std::string dataLine =
      "<font color=\"red\">Błąd przetwarzania danych wejściowych!</font><br>";
  // The parser's message, with its line and column, under the summary.
  const std::string parserLine =
      "<font color=\"red\">linia: 1, kolumna: 22</font> Premature end of data in tag JPK line "
      "1<br>";
  struct Case {
    const char* name;
    std::string file;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"text that does not parse",
       "",
       "<JPK><unclosed></JPK>",
       {dataLine, parserLine, "earlier<br>"}},
      {"file that does not parse",
       broken.string(),
       "",
       {"<font color=\"red\">Błąd przetwarzania pliku: " + buffer_.path().string() +
            "/zły &lt;1&gt;.xml !</font><br>",
        parserLine, "earlier<br>"}},
      {"analysis fails",
       "",
       Jpk("<Inny/>"),
       {dataLine, "earlier<br>", "W pliku xml nie odnaleziono artybutu \"KodFormularza\".<br>"}},
      {"no text and no file", (buffer_.path() / "brak.xml").string(), "", {"earlier<br>"}},
  };
  for (const Case& c : cases) {
    ClearXmlErrors();
    AddXmlError("earlier<br>");
    std::vector<std::string> namespaces;
    DocumentFacts facts;
    std::string text = "stale";
    EXPECT_FALSE(PrepareXmlForValidation(c.file, c.text, namespaces, facts, text)) << c.name;
    EXPECT_EQ(text, "") << c.name;
    EXPECT_EQ(ErrorLines(), c.lines) << c.name;
  }
  // Cancelled, even a valid document fails and gives no text.
  XmlCancelFlag() = true;
  std::vector<std::string> namespaces;
  DocumentFacts facts;
  std::string text;
  EXPECT_FALSE(PrepareXmlForValidation("", Jpk(kHeader), namespaces, facts, text));
  EXPECT_EQ(text, "");
}

// ScanLargeXmlHeader reads only the start of a file, matching element and attribute names in any
// letter case. It succeeds only when the root is JPK and the form code, system code and schema
// version all appear within the first 100 nodes. A failure keeps whatever facts were read, as the
// non-JPK root and the missing version show.
TEST_F(DocumentFactsTest, ScansTheHeaderOfALargeFile) {
  StartXmlLib(false);
  std::string padding;
  // 120 empty elements push the header past the 100 nodes that are scanned.
  for (int i = 0; i < 120; ++i) padding += "<P/>";
  struct Case {
    const char* name;
    std::string document;
    bool result;
    DocumentFacts facts;
  } cases[] = {
      {"JPK", Jpk(kHeader), true, {kNamespace, "JPK_VAT", "JPK_V7M (3)", "1-0E"}},
      {"lower-case names",
       "<jpk xmlns=\"urn:j\"><kodformularza KODSYSTEMOWY=\"S\" WersjaSchemy=\"1\">F"
       "</kodformularza></jpk>",
       true,
       {"urn:j", "F", "S", "1"}},
      {"first element not JPK",
       "<Deklaracja xmlns=\"urn:d\">" + kHeader + "</Deklaracja>",
       false,
       {"", "JPK_VAT", "JPK_V7M (3)", "1-0E"}},
      {"form code after the first 100 nodes",
       "<JPK xmlns=\"urn:j\">" + padding + kHeader + "</JPK>",
       false,
       {"urn:j", "", "", ""}},
      {"no schema version",
       "<JPK xmlns=\"urn:j\"><KodFormularza kodSystemowy=\"S\">F</KodFormularza></JPK>",
       false,
       {"urn:j", "F", "S", ""}},
  };
  const fs::path file = buffer_.path() / "duzy.xml";
  for (const Case& c : cases) {
    qerlin::test::WriteFile(file, c.document);
    DocumentFacts facts;
    EXPECT_EQ(ScanLargeXmlHeader(file.string(), facts), c.result) << c.name;
    EXPECT_EQ(facts.namespaceAddress, c.facts.namespaceAddress) << c.name;
    EXPECT_EQ(facts.formCode, c.facts.formCode) << c.name;
    EXPECT_EQ(facts.systemCode, c.facts.systemCode) << c.name;
    EXPECT_EQ(facts.schemaVersion, c.facts.schemaVersion) << c.name;
  }
  DocumentFacts facts;
  // A missing file and an empty path both fail.
  EXPECT_FALSE(ScanLargeXmlHeader((buffer_.path() / "brak.xml").string(), facts));
  EXPECT_FALSE(ScanLargeXmlHeader("", facts));
}

// The parser turns CRLF into LF, as XML requires, and XmlStringToText turns each LF into CRLF, so
// "x\r\ny\nz" comes back as "x\r\ny\r\nz". ReformatXml adds a bare declaration, two-space
// indentation and a final newline, and gives an empty string for text that does not parse.
TEST_F(DocumentFactsTest, TextsOfNodesAndDocumentsUseCrLf) {
  const platform::XmlDocPtr doc = ReadOutsideMemory("<a>x\r\ny\nz</a>", 0);
  EXPECT_EQ(XmlStringToText(xmlDocGetRootElement(doc.get())), "x\r\ny\r\nz");
  EXPECT_EQ(ReformatXml("<a><b>1</b></a>"), "<?xml version=\"1.0\"?>\n<a>\n  <b>1</b>\n</a>\n");
  EXPECT_EQ(ReformatXml("<a>"), "");
}

// ResourceNameOf turns dots and hyphens into underscores. XmlResourceExists and LoadXmlResource
// take the file name, not the mapped resource name. A resource that is not XML, or that does not
// exist, loads as an empty string.
TEST(XmlResources, LoadsAnXmlResourceWrittenBack) {
  EXPECT_EQ(ResourceNameOf("JPK_V7M(3)_v1-0E.xsl"), "JPK_V7M(3)_v1_0E_xsl");
  EXPECT_TRUE(XmlResourceExists("qerlin_test_schema.v1.xsd"));
  EXPECT_FALSE(XmlResourceExists("qerlin_test_schema_v1_xsd"));
  EXPECT_EQ(LoadXmlResource("qerlin_test_schema.v1.xsd"),
            "<?xml version=\"1.0\"?>\n<xsd:schema/>\n");
  EXPECT_EQ(LoadXmlResource("QERLIN_TEST_TEXT"), "") << "no XML";
  EXPECT_EQ(LoadXmlResource("no_such_resource"), "");
}

}  // namespace
}  // namespace qerlin::xml::test
