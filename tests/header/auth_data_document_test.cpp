/*
 * Tests the DaneAutoryzujace document built from TAuthData: its exact bytes, its validity against
 * the authority's schema sig-2008_v2-0.xsd from the shared test data, its refusal of text XML
 * cannot carry, the element binding that reads back what it wrote, and which main-certificate
 * settings yield a document at all. The schema checks in ExactBytes run only where the schema file
 * exists, while ValidAgainstTheAuthoritysSchema requires it.
 */
#include "header/auth_data_document.h"

#include <gtest/gtest.h>
#include <libxml/xmlschemas.h>

#include <mutex>

#include "platform/libraries/xml.h"
#include "support/credentials_fixtures.h"

namespace qerlin {
namespace {

namespace fmt = AuthDataFormatSettings;

const std::string kRootOpen =
    "<podp:DaneAutoryzujace "
    "xmlns:podp=\"http://e-deklaracje.mf.gov.pl/Repozytorium/Definicje/Podpis/\">";
const std::string kRootClose = "</podp:DaneAutoryzujace>";

// Every case gets the birth date 1980-05-17, so every expected body carries that date.
TAuthData Data(const std::string& nip, const std::string& pesel, const std::string& first,
               const std::string& last, TCurrency amount) {
  TAuthData d;
  d.SetNIP(nip);
  d.SetPESEL(pesel);
  d.SetImie(first);
  d.SetNazwisko(last);
  d.SetDataUrodzenia(fmt::DayNumberFromDate(1980, 5, 17));
  d.SetKwota(amount);
  return d;
}

std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Errors of validating `xml` against the authorizing-data schema (empty when valid).
std::string SchemaErrors(const std::string& xml) {
  // The same schema file the tests below check for before validating.
  const auto xsd = test::SharedDataDir() / "ufirma/sig/sig-2008_v2-0.xsd";
  platform::XmlSchemaParserCtxtPtr parser(xmlSchemaNewParserCtxt(xsd.c_str()));
  platform::XmlSchemaPtr schema(xmlSchemaParse(parser.get()));
  if (!schema) return "schema did not parse";
  platform::XmlSchemaValidCtxtPtr valid(xmlSchemaNewValidCtxt(schema.get()));
  std::string errors;
  // Appends each libxml error message to `errors` through the structured-error callback; the
  // lambda captures nothing, so it converts to the plain function pointer libxml takes.
  xmlSchemaSetValidStructuredErrors(
      valid.get(),
      [](void* out, xmlError* error) { *static_cast<std::string*>(out) += error->message; },
      &errors);
  platform::XmlDocPtr doc(
      xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "doc.xml", nullptr, 0));
  if (!doc) return "document did not parse";
  // A failed validation that reported no message still gives a non-empty string, so only an empty
  // result means valid.
  if (xmlSchemaValidateDoc(valid.get(), doc.get()) != 0 && errors.empty()) errors = "invalid";
  return errors;
}

// The body between the fixed root tags is compared byte for byte: with both numbers given only NIP
// is written, a NIP keeps just its digits (PL525-000-01-27 gives 5250000127), the amount is in
// ten-thousandths and written with two decimals (12345000 gives 1234.50, -30000 gives -3.00), and
// & < > in names are escaped.
TEST(DaneAutoryzujace, ExactBytes) {
  struct Case {
    const char* what;
    TAuthData data;
    std::string body;
    bool valid;  // against the authority's schema (which admits no negative amount)
  } cases[] = {
      {"tax number wins over personal number",
       Data("1234567890", "80051712345", "Jan", "Kowalski", 12345000),
       "<podp:NIP>1234567890</podp:NIP><podp:ImiePierwsze>Jan</podp:ImiePierwsze>"
       "<podp:Nazwisko>Kowalski</podp:Nazwisko><podp:DataUrodzenia>1980-05-17</podp:DataUrodzenia>"
       "<podp:Kwota>1234.50</podp:Kwota>",
       true},
      {"personal number only, amount 0, Polish letters",
       Data("", "80051712345", "Zażółć", "Gęślą-Jaźń", 0),
       "<podp:PESEL>80051712345</podp:PESEL><podp:ImiePierwsze>Zażółć</podp:ImiePierwsze>"
       "<podp:Nazwisko>Gęślą-Jaźń</podp:Nazwisko><podp:DataUrodzenia>1980-05-17</"
       "podp:DataUrodzenia>"
       "<podp:Kwota>0.00</podp:Kwota>",
       true},
      {"a tax number with a country prefix and dashes: its digits only",
       Data("PL525-000-01-27", "", "Jan", "Kowalski", 0),
       "<podp:NIP>5250000127</podp:NIP><podp:ImiePierwsze>Jan</podp:ImiePierwsze>"
       "<podp:Nazwisko>Kowalski</podp:Nazwisko><podp:DataUrodzenia>1980-05-17</podp:DataUrodzenia>"
       "<podp:Kwota>0.00</podp:Kwota>",
       true},
      {"negative amount, markup in a name", Data("1234567890", "", "A&B", "<C>", -30000),
       "<podp:NIP>1234567890</podp:NIP><podp:ImiePierwsze>A&amp;B</podp:ImiePierwsze>"
       "<podp:Nazwisko>&lt;C&gt;</podp:Nazwisko><podp:DataUrodzenia>1980-05-17</podp:DataUrodzenia>"
       "<podp:Kwota>-3.00</podp:Kwota>",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string xml = Text(BuildDaneAutoryzujaceXML(c.data));
    EXPECT_EQ(xml, kRootOpen + c.body + kRootClose);
    // Validity is checked only where the shared data holds the schema; elsewhere only the bytes
    // are compared.
    if (std::filesystem::exists(test::SharedDataDir() / "ufirma/sig/sig-2008_v2-0.xsd")) {
      // The streamed SchemaErrors call runs only when the expectation fails, to show the messages.
      EXPECT_EQ(SchemaErrors(xml).empty(), c.valid) << SchemaErrors(xml);
    }
  }
}

// Whatever reaches the builder, its document is well-formed XML or there is none.
TEST(DaneAutoryzujace, ATextXmlCannotCarryGivesNoDocument) {
  // Each surname holds characters XML cannot carry (the first a control character); the builder
  // must throw instead of returning a document.
  for (const std::string& surname : {std::string("Kowal\x01ski"), std::string("Kowal\xEF\xBF\xBF")})
    EXPECT_THROW(BuildDaneAutoryzujaceXML(Data("1234567890", "", "Jan", surname, 0)),
                 std::runtime_error)
        << surname;
}

TEST(DaneAutoryzujace, ValidAgainstTheAuthoritysSchema) {
  QERLIN_REQUIRE_SHARED_DATA("ufirma/sig/sig-2008_v2-0.xsd");
  // 999999999 ten-thousandths is 99999.9999, which rounds up to 100000.00 at two decimals, and the
  // schema must still accept it.
  TAuthData d = Data("5260250274", "", "Anna Maria", "Nowak-Kowalska", 999999999);  // 99999.9999
  const std::string xml = Text(BuildDaneAutoryzujaceXML(d));
  EXPECT_NE(xml.find("<podp:Kwota>100000.00</podp:Kwota>"), std::string::npos);
  EXPECT_EQ(SchemaErrors(xml), "");
}

// The second SetImiePierwsze replaces the first value instead of adding an element, text comes
// back unescaped, an absent element reads as empty, and binding the same document again finds the
// root the first binding made.
TEST(DaneAutoryzujace, BindingReadsBackWhatItWrote) {
  platform::XmlDocPtr doc(xmlNewDoc(platform::ToXml("1.0")));
  IXMLDaneAutoryzujace root = BindDaneAutoryzujace(doc.get());
  root.SetNIP("1");
  root.SetImiePierwsze("a<b");
  root.SetImiePierwsze("c&d");
  EXPECT_EQ(root.NIP(), "1");
  EXPECT_EQ(root.ImiePierwsze(), "c&d");
  EXPECT_EQ(root.PESEL(), "");
  EXPECT_EQ(BindDaneAutoryzujace(doc.get()).ImiePierwsze(), "c&d") << "binds the existing root";
}

class DaneAutoryzujaceMode : public test::CredentialsTest {
 protected:
  // Reads the document built from the current credentials as text; the tests change the main
  // certificate's setting between calls.
  static std::string Document() { return Text(GetDaneAutoryzujaceXML()); }
  static const char* kAuth;
};
// An AUTHDATA setting with comma-separated fields; KWOTA=1 comes out as 1.00.
const char* DaneAutoryzujaceMode::kAuth =
    "AUTHDATA:NIP=1234567890,IMIEPIERWSZE=Jan,NAZWISKO=Kowalski,DATAURODZENIA=1980-05-17,KWOTA=1";

// A document appears after the AUTHDATA setting and after -5, which keeps the authorizing data set
// before; none appears for the default setting, for index 0, for a file name, or for -1 once the
// data is cleared.
TEST_F(DaneAutoryzujaceMode, OnlyANegativeIndexWithAuthorizingDataGivesADocument) {
  TMainCert& cert = MainCert();
  EXPECT_EQ(Document(), "");

  cert.SetCertFileNameOrIndex(kAuth);
  EXPECT_NE(Document().find("<podp:Kwota>1.00</podp:Kwota>"), std::string::npos);

  cert.SetCertFileNameOrIndex("-5");
  EXPECT_FALSE(Document().empty()) << "any negative index counts";

  cert.SetCertFileNameOrIndex("0");
  EXPECT_EQ(Document(), "") << "an index: certificate mode";
  cert.SetCertFileNameOrIndex("cert.pfx");
  EXPECT_EQ(Document(), "") << "a file: certificate mode";

  cert.SetCertFileNameOrIndex("-1");
  cert.AuthData().Clear();
  EXPECT_EQ(Document(), "") << "-1 without authorizing data";
}

// The tax number goes into the document as its digits; everywhere else it stays as typed.
TEST_F(DaneAutoryzujaceMode, TheTaxNumberIsKeptAsTyped) {
  TMainCert& cert = MainCert();
  cert.SetCertFileNameOrIndex(
      "AUTHDATA:NIP=525-000-01-27,IMIEPIERWSZE=Jan,NAZWISKO=Kowalski,DATAURODZENIA=1980-05-17");
  EXPECT_NE(Document().find("<podp:NIP>5250000127</podp:NIP>"), std::string::npos);
  // FNIP keeps the dashes as typed, and GetAsComma starts with that same value; rfind at position
  // 0 is a starts-with check.
  EXPECT_EQ(cert.AuthData().FNIP, "525-000-01-27");
  EXPECT_EQ(cert.AuthData().GetAsComma().rfind("NIP=525-000-01-27,", 0), 0u);
}

}  // namespace
}  // namespace qerlin
