/*
 * Checks the texts made from a certificate's names. SubjectText and IssuerText give one "label =
 * value" line per name attribute, each ended by CRLF, then one line for an alternative name.
 * IssuerName, CertificateListName and AttributeText each give a single value. Each test builds its
 * certificates at run time through the fixture helpers, sometimes adds an extension with OpenSSL,
 * and then signs the certificate again with the issuer's key. Table-driven tests run every case
 * under SCOPED_TRACE so that a failure names its case.
 */
#include "certificates/cert_name_texts.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <functional>

#include "cert_store_fixture.h"

namespace qerlin {
namespace {

using test::NameAttribute;
using test::TestCertificate;

// The DER encoding of a postal address: a SEQUENCE of UTF8Strings.
std::string PostalAddress(const std::vector<std::string>& lines) {
  // Every length byte uses DER's one-byte short form, so each line and the whole content must stay
  // under 128 bytes. For {"Łódź", "ul. Żółta 12"} the UTF-8 lines take 7 and 15 bytes and the two
  // elements 9 and 17, so the result starts with 0x30 0x1A (26).
  std::string content;
  for (const std::string& line : lines) {
    // Each line is tagged UTF8String, whatever its bytes are.
    content += static_cast<char>(V_ASN1_UTF8STRING);
    content += static_cast<char>(line.size());
    content += line;
  }
  // The content is wrapped in the SEQUENCE tag; the string constructor is given length 1 so that
  // the tag byte is copied as one char.
  return std::string("\x30", 1) + static_cast<char>(content.size()) + content;
}

// Fixture holding the builder of the issuer used by the subject-and-issuer test.
class NameTexts : public ::testing::Test {
 protected:
  // An issuer whose name says everything the texts show, in UTF-8 and in the older string types.
  static TestCertificate MakeIssuer() {
    // Builds a CA whose name carries each attribute the issuer text can show.
    test::CertificateOptions o;
    o.isCa = true;
    o.commonName = "Centrum Certyfikacji Łódź";
    o.organization = "Zakład Usług Certyfikacyjnych";
    // Attributes are named by short name or dotted OID, each with its string type. The BMP and
    // PrintableString entries check the decoding of non-UTF-8 types, and the postal address is
    // handed over as ready DER with the SEQUENCE type.
    o.subjectAttributes = {
        {"C", "PL", V_ASN1_PRINTABLESTRING},
        {"ST", "łódzkie", V_ASN1_BMPSTRING},
        {"L", "Łódź", V_ASN1_UTF8STRING},
        {"OU", "Dział Ślęży", V_ASN1_UTF8STRING},
        {"emailAddress", "ca@example.pl", V_ASN1_IA5STRING},
        {"2.5.4.16", PostalAddress({"Łódź", "ul. Żółta 12"}), V_ASN1_SEQUENCE},
        {"2.5.4.1", "Żuraw", V_ASN1_UTF8STRING},
        {"2.5.4.42", "Grzegorz", V_ASN1_UTF8STRING},
        {"2.5.4.4", "Brzęczyszczykiewicz", V_ASN1_UTF8STRING},
        {"2.5.4.5", "NTRPL-1234567890", V_ASN1_PRINTABLESTRING},
    };
    // No issuer is passed, so the certificate is signed with its own key and its subject is also
    // its issuer name.
    return test::IssueCertificate(o, nullptr);
  }
};

TEST_F(NameTexts, SubjectAndIssuerShowEveryLineDecodedByItsType) {
  const TestCertificate issuer = MakeIssuer();
  test::CertificateOptions o;
  o.commonName = "Józef Żółć";
  // Empty, so the subject text below has no Organizacja line; certificates made with default
  // options show "Organizacja = QerlinUI tests" instead.
  o.organization = "";
  // The surname is given as a BMPString and must come out as the same UTF-8 text as the UTF-8
  // given name.
  o.subjectAttributes = {
      {"C", "PL", V_ASN1_PRINTABLESTRING},
      {"2.5.4.42", "Józef", V_ASN1_UTF8STRING},
      {"2.5.4.4", "Żółć", V_ASN1_BMPSTRING},
      {"2.5.4.5", "PNOPL-80010112345", V_ASN1_PRINTABLESTRING},
  };
  // subjectAltName holds two e-mail names, yet the subject text shows only the last one. The
  // issuerAltName extension of this same certificate supplies the issuer text's Alternatywna nazwa
  // line.
  o.extensions = {{"subjectAltName", "email:jozef@example.pl,email:zolc@example.pl"},
                  {"issuerAltName", "URI:http://ca.example.pl/"}};
  const TestCertificate subject = test::IssueCertificate(o, &issuer);

  EXPECT_EQ(SubjectText(subject.certificate.get()),
            "Kraj = PL\r\n"
            "Nazwa powszechna = Józef Żółć\r\n"
            "Imię = Józef\r\n"
            "Nazwisko = Żółć\r\n"
            "Numer seryjny = PNOPL-80010112345\r\n"
            "Alternatywna nazwa = zolc@example.pl\r\n");
  // The issuer text is read from the subject certificate's issuer name, so it lists MakeIssuer's
  // attributes, with the two-line postal address joined by ", ".
  EXPECT_EQ(IssuerText(subject.certificate.get()),
            "Kraj = PL\r\n"
            "Województwo = łódzkie\r\n"
            "Miasto = Łódź\r\n"
            "Organizacja = Zakład Usług Certyfikacyjnych\r\n"
            "Jednostka organizacyjna = Dział Ślęży\r\n"
            "Nazwa powszechna = Centrum Certyfikacji Łódź\r\n"
            "e-mail = ca@example.pl\r\n"
            "Adres = Łódź, ul. Żółta 12\r\n"
            "Pseudonim = Żuraw\r\n"
            "Imię = Grzegorz\r\n"
            "Nazwisko = Brzęczyszczykiewicz\r\n"
            "Numer seryjny = NTRPL-1234567890\r\n"
            "Alternatywna nazwa = http://ca.example.pl/\r\n");
  // IssuerName gives just the issuer's common name.
  EXPECT_EQ(IssuerName(subject.certificate.get()), "Centrum Certyfikacji Łódź");
}

TEST_F(NameTexts, PostalAddresses) {
  const struct {
    const char* what;
    std::string value;
    int type;
    const char* line;
  } cases[] = {
      // A street of 15 characters: the character rule reads the same.
      {"two lines", PostalAddress({"Warszawa", "ul. Prosta 1/23"}), V_ASN1_SEQUENCE,
       "Warszawa, ul. Prosta 1/23"},
      {"other lengths", PostalAddress({"Kraków", "Rynek Główny 1", "31-042"}), V_ASN1_SEQUENCE,
       "Kraków, Rynek Główny 1, 31-042"},
      {"a plain string", "Gdańsk, Długa 5", V_ASN1_UTF8STRING, "Gdańsk, Długa 5"},
      // A line that is no string: read one character per byte, control characters dropped.
      {"undecodable",
       std::string("\x30\x09\x0c\x04"
                   "Dom!"
                   "\x02\x01\x07",
                   11),
       V_ASN1_SEQUENCE, "Dom!"},
  };
  // A plain CA signs each case; the default options give the subject the Organizacja and Nazwa
  // powszechna lines of the expected text.
  const TestCertificate issuer = test::MakeCa("CA");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::CertificateOptions o;
    // The address is the only extra attribute, so the expected text is the two default lines plus
    // one Adres line.
    o.subjectAttributes = {{"2.5.4.16", c.value, c.type}};
    const TestCertificate cert = test::IssueCertificate(o, &issuer);
    EXPECT_EQ(SubjectText(cert.certificate.get()),
              "Organizacja = QerlinUI tests\r\nNazwa powszechna = Test\r\nAdres = " +
                  std::string(c.line) + "\r\n");
  }
}

// Parses `value` into a GENERAL_NAME of kind `type`; an IP text becomes its address bytes. It
// throws with the value on failure, so a mistyped case cannot push a null into the name stack. The
// caller owns the result.
GENERAL_NAME* TextName(int type, const char* value) {
  GENERAL_NAME* name = a2i_GENERAL_NAME(nullptr, nullptr, nullptr, type, value, 0);
  if (name == nullptr) throw std::runtime_error(value);
  return name;
}

// Builds a directory name with an organization before the common name; the cases expect only the
// common name in the text. set0 hands `directory` over to `name`, so freeing the name frees both.
GENERAL_NAME* DirectoryName(const char* commonName) {
  X509_NAME* directory = X509_NAME_new();
  X509_NAME_add_entry_by_txt(directory, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Firma"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(directory, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  GENERAL_NAME* name = GENERAL_NAME_new();
  GENERAL_NAME_set0_value(name, GEN_DIRNAME, directory);
  return name;
}

GENERAL_NAME* OtherName(const char* utf8) {
  ASN1_TYPE* value = ASN1_TYPE_new();
  ASN1_STRING* text = ASN1_UTF8STRING_new();
  ASN1_STRING_set(text, utf8, -1);
  ASN1_TYPE_set(value, V_ASN1_UTF8STRING, text);
  GENERAL_NAME* name = GENERAL_NAME_new();
  GENERAL_NAME_set0_othername(name, OBJ_txt2obj("1.2.3.4", 1), value);
  return name;
}

// The IPv6 case shows that addresses come out as eight hex groups without zero compression. The
// empty case shows that an extension with no names adds no line.
TEST_F(NameTexts, AlternativeNamesShowTheirLastName) {
  const struct {
    const char* what;
    std::function<std::vector<GENERAL_NAME*>()> names;
    const char* line;  // null: no line
  } cases[] = {
      {"e-mail", [] { return std::vector{TextName(GEN_EMAIL, "a@example.pl")}; }, "a@example.pl"},
      {"the last of two",
       [] {
         // Only the IP address, the later of the two names, must show.
         return std::vector{TextName(GEN_DNS, "example.pl"), TextName(GEN_IPADD, "192.0.2.7")};
       },
       "192.0.2.7"},
      {"IPv6", [] { return std::vector{TextName(GEN_IPADD, "2001:db8::1")}; },
       "2001:db8:0:0:0:0:0:1"},
      {"longer than 31 characters",
       [] {
         // The expected line is the whole URI, so the text keeps values of any length.
         return std::vector{TextName(
             GEN_URI, "https://www.example.pl/bardzo/dluga/sciezka/ponad/trzydziesci/znakow")};
       },
       "https://www.example.pl/bardzo/dluga/sciezka/ponad/trzydziesci/znakow"},
      {"directory name", [] { return std::vector{DirectoryName("Zażółć")}; }, "Zażółć"},
      {"registered identifier", [] { return std::vector{TextName(GEN_RID, "1.2.3.4")}; },
       "1.2.3.4"},
      {"other name", [] { return std::vector{OtherName("Gęś")}; }, "Gęś"},
      {"no names", [] { return std::vector<GENERAL_NAME*>{}; }, nullptr},
  };
  const TestCertificate issuer = test::MakeCa("CA");
  const std::string head = "Organizacja = QerlinUI tests\r\nNazwa powszechna = Test\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Default options; the extension is then added to the already signed certificate.
    TestCertificate cert = test::IssueCertificate(test::CertificateOptions{}, &issuer);
    // GENERAL_NAMES_free frees the stack together with every pushed name, so the names made by the
    // case's lambda are owned here.
    platform::Handle<GENERAL_NAMES, GENERAL_NAMES_free> names(sk_GENERAL_NAME_new_null());
    for (GENERAL_NAME* name : c.names()) sk_GENERAL_NAME_push(names.get(), name);
    // Encodes the stack as a non-critical subjectAltName and appends it; 1 means success.
    ASSERT_EQ(X509_add1_ext_i2d(cert.certificate.get(), NID_subject_alt_name, names.get(), 0,
                                X509V3_ADD_DEFAULT),
              1);
    // Adding the extension changed the signed part, so the certificate is signed again with the
    // CA's key before it is read.
    test::Resign(cert, issuer.key.get());
    EXPECT_EQ(SubjectText(cert.certificate.get()),
              head + (c.line ? "Alternatywna nazwa = " + std::string(c.line) + "\r\n" : ""));
  }
}

TEST_F(NameTexts, AnAlternativeNameThatDoesNotDecodeShowsWhatFollowsItsLastControlCharacter) {
  const TestCertificate issuer = test::MakeCa("CA");
  TestCertificate cert = test::IssueCertificate(test::CertificateOptions{}, &issuer);
  // The extension's value is set directly to five raw bytes that do not parse as GeneralNames. The
  // expected text is the bytes after the last control character, "abc".
  platform::Handle<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> value(ASN1_OCTET_STRING_new());
  ASN1_OCTET_STRING_set(value.get(),
                        reinterpret_cast<const unsigned char*>("\x04\x03"
                                                               "abc"),
                        5);
  platform::Handle<X509_EXTENSION, X509_EXTENSION_free> extension(
      X509_EXTENSION_create_by_NID(nullptr, NID_issuer_alt_name, 0, value.get()));
  // X509_add_ext stores a duplicate, so the handle keeps ownership of `extension`; -1 appends it
  // at the end.
  X509_add_ext(cert.certificate.get(), extension.get(), -1);
  test::Resign(cert, issuer.key.get());
  EXPECT_EQ(
      IssuerText(cert.certificate.get()),
      "Organizacja = QerlinUI tests\r\nNazwa powszechna = CA\r\nAlternatywna nazwa = abc\r\n");
}

// The list name is the friendly name if one is given, else the subject's common name, else its
// organization, else empty.
TEST(ListNames, FriendlyNameThenCommonNameThenOrganization) {
  const struct {
    const char* friendlyName;
    const char* commonName;
    const char* organization;
    const char* listed;
  } cases[] = {
      {"Mój podpis", "Jan", "Firma", "Mój podpis"},
      {"", "Jan", "Firma", "Jan"},
      {"", "", "Firma", "Firma"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    test::CertificateOptions o;
    o.commonName = c.commonName;
    o.organization = c.organization;
    // The country keeps the subject from being empty in the last case and shows that the country
    // is not used as a fallback list name.
    o.subjectAttributes = {{"C", "PL", V_ASN1_PRINTABLESTRING}};
    const TestCertificate cert = test::IssueCertificate(o, nullptr);
    EXPECT_EQ(CertificateListName(cert.certificate.get(), c.friendlyName), c.listed);
  }
}

// AttributeText decodes by the string's type: BMP as two bytes per character with the high byte
// first, and T61 as one byte per character (0xE9 gives "é"). Bytes that break their type,
// including an odd-length BMP, are read one character per byte, so a lone 0xC5 becomes U+00C5,
// which is C3 85 in UTF-8.
TEST(AttributeTexts, StringTypesAndBytesThatDoNotDecode) {
  const struct {
    int type;
    std::string bytes;
    const char* text;
  } cases[] = {
      {V_ASN1_UTF8STRING, "Zażółć", "Zażółć"},
      {V_ASN1_BMPSTRING, std::string("\x00\x5a\x01\x7c", 4), "Zż"},
      {V_ASN1_T61STRING, "Caf\xe9", "Café"},
      {V_ASN1_UTF8STRING, "Z\xc5", "Z\xc3\x85"},  // broken UTF-8: one character per byte
      {V_ASN1_BMPSTRING, "abc", "abc"},           // odd length
  };
  for (const auto& c : cases) {
    // A string of the case's type, empty until it is set.
    platform::Handle<ASN1_STRING, ASN1_STRING_free> value(ASN1_STRING_type_new(c.type));
    // The size is passed explicitly because the BMP bytes contain zero bytes.
    ASN1_STRING_set(value.get(), c.bytes.data(), static_cast<int>(c.bytes.size()));
    // Streams the type so that a failing case can be told apart.
    EXPECT_EQ(AttributeText(value.get()), c.text) << c.type;
  }
}

}  // namespace
}  // namespace qerlin
