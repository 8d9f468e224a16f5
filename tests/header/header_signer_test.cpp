/*
 * Tests signing of the InitUpload header. The signed bytes must verify both in process and with
 * the xmlsec1 command, fail after any change to signed bytes, leave the header's own bytes
 * untouched with the signature appended as its last child, name fixed algorithms and order the
 * KeyInfo in a fixed way. A layout test masks the values that vary from one signature to the next
 * and compares the whole signature text. Failure tests check that unusable keys throw and leave
 * the document as it was, and that a digest failure comes back through the error string; the
 * SignatureLayout tests drive the whitespace formatter directly.
 */
#include "header/header_signer.h"

#include <gtest/gtest.h>
#include <libxml/xpathInternals.h>
#include <openssl/ec.h>

#include <cctype>
#include <chrono>
#include <ctime>

#include "header/signature_layout.h"
#include "header_test_support.h"
#include "platform/crypto/crypto.h"

namespace qerlin::test {
namespace {

// The prefix every signing failure's error string must start with.
constexpr char kSigningError[] = "Błąd podpisywania danych: (";

class HeaderSigning : public ::testing::Test {
 protected:
  // One PKI, with a CA and a signer, is made once for the suite and shared by every test;
  // TearDownTestSuite frees it.
  static void SetUpTestSuite() { pki_ = new SigningPki(MakeSigningPki()); }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }
  static const SigningPki& pki() { return *pki_; }

  // Signs a header built from `partCount` generated parts with the shared signer.
  std::string Signed(size_t partCount = 2) {
    TSendDataArray parts = MakeParts(partCount);
    return SignedHeader(pki(), MakeInput(parts));
  }

  // Both verifiers must agree; the command is skipped where it is not installed.
  void ExpectVerdict(const std::string& bytes, const std::string& caPem, bool valid,
                     const std::string& label) {
    // A verifier returns an empty string when it accepts; otherwise the string holds the reason,
    // which is printed on failure.
    const std::string inProcess = VerifyInProcess(bytes, caPem);
    EXPECT_EQ(inProcess.empty(), valid) << label << ": " << inProcess;
    // An empty optional means the command is not installed, and its verdict is skipped.
    const auto command = VerifyWithCommand(bytes, caPem);
    if (command) {
      EXPECT_EQ(command->empty(), valid) << label << " (xmlsec1): " << *command;
    }
  }

 private:
  static SigningPki* pki_;
};

SigningPki* HeaderSigning::pki_ = nullptr;

// Returns the text between the first `open` and the next `close`; a missing `open` gives a marker
// string the failing expectation shows, and a missing `close` makes substr take the rest of the
// text.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const size_t start = text.find(open);
  if (start == std::string::npos) return "<missing " + open + ">";
  const size_t end = text.find(close, start + open.size());
  return text.substr(start + open.size(), end - start - open.size());
}

// Replaces only the first occurrence; a missing `from` fails the test and the text comes back
// unchanged, so the remaining checks still run.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Cuts from the first plain opening tag of `name` (one without attributes) through the first
// closing tag, both tags included.
std::string WithoutElement(std::string text, const std::string& name) {
  const size_t start = text.find("<" + name + ">");
  const std::string close = "</" + name + ">";
  const size_t end = text.find(close);
  EXPECT_TRUE(start != std::string::npos && end != std::string::npos) << name;
  return text.erase(start, end + close.size() - start);
}

TEST_F(HeaderSigning, SignedHeaderVerifiesAndIsSchemaValidWithoutItsSignature) {
  const std::string bytes = Signed(3);
  ExpectVerdict(bytes, pki().ca.certificatePem(), true, "signed header");
  QERLIN_REQUIRE_SHARED_DATA(kInitUploadSchema);
  // The schema is checked on the header with its signature taken out; only this step needs the
  // shared schema file.
  EXPECT_EQ(SchemaErrors(WithoutSignature(bytes)), "");
}

TEST_F(HeaderSigning, AnyChangeToSignedBytesBreaksTheSignature) {
  const std::string bytes = Signed();
  const std::string time = Between(bytes, "<xades:SigningTime>", "</xades:SigningTime>");
  std::string laterTime = time;
  // In the 20-character time YYYY-MM-DDTHH:MM:SSZ, index 18 is the units digit of the seconds; 9
  // becomes 8, so the digit always changes and the time stays valid.
  laterTime[18] = laterTime[18] == '9' ? '8' : static_cast<char>(laterTime[18] + 1);
  // Takes the first 10 characters of the value's first line; character 5 is switched between A and
  // B so it always differs.
  const std::string signatureValue = Between(bytes, "<ds:SignatureValue>\n", "\n").substr(0, 10);
  std::string otherValue = signatureValue;
  otherValue[5] = otherValue[5] == 'A' ? 'B' : 'A';
  // Each case alters one stretch of signed bytes: header content, the signing time, whitespace
  // inside SignedInfo or SignedProperties (canonical XML keeps whitespace text), or the signature
  // value itself.
  struct Case {
    const char* name;
    std::string from, to;
  } cases[] = {
      {"document length", "<ContentLength>123456<", "<ContentLength>123457<"},
      {"document type", "<DocumentType>JPK<", "<DocumentType>JPKAH<"},
      {"signing time", time, laterTime},
      {"TAB inside SignedInfo", "\t\t<ds:SignatureMethod", "\t\t\t<ds:SignatureMethod"},
      {"line break inside SignedInfo", "\n\t</ds:SignedInfo>", "\n\n\t</ds:SignedInfo>"},
      {"TAB inside SignedProperties", "\t\t\t\t<xades:SignedSignatureProperties>",
       "\t\t\t\t\t<xades:SignedSignatureProperties>"},
      {"signature value", signatureValue, otherValue},
  };
  for (const Case& c : cases)
    ExpectVerdict(Replaced(bytes, c.from, c.to), pki().ca.certificatePem(), false, c.name);
}

// Removing KeyValue still verifies, KeyValue without X509Data does not, and a CA other than the
// signer's rejects the otherwise intact signature.
TEST_F(HeaderSigning, OnlyTheCertificateChainedToTheTrustedCaVouchesForTheKey) {
  const std::string bytes = Signed();
  const std::string caPem = pki().ca.certificatePem();
  ExpectVerdict(WithoutElement(bytes, "ds:KeyValue"), caPem, true, "without KeyValue");
  ExpectVerdict(WithoutElement(bytes, "ds:X509Data"), caPem, false, "KeyValue alone");
  ExpectVerdict(bytes, MakeCa("Other CA").certificatePem(), false, "untrusted CA");
}

TEST_F(HeaderSigning, SignatureFollowsTheHeaderAndNamesItsAlgorithms) {
  TSendDataArray parts = MakeParts(2);
  const InitUploadInput input = MakeInput(parts);
  // The unsigned serialization of the same input, which the signed bytes must begin with.
  const std::string unsignedBytes = SerializeHeader(*BuildInitUpload(input));
  const auto before = std::chrono::system_clock::now();
  const std::string bytes = SignedHeader(pki(), input);
  const auto after = std::chrono::system_clock::now();

  // The header's own bytes are untouched; the signature is its last child, with no
  // whitespace before it, and only its end tag has a line break before it.
  const std::string head = unsignedBytes.substr(0, unsignedBytes.rfind("</InitUpload>"));
  ASSERT_EQ(bytes.substr(0, head.size()), head);
  // 14 is the length of "<ds:Signature ", so the signature begins right where the root's closing
  // tag used to be.
  EXPECT_TRUE(bytes.compare(head.size(), 14, "<ds:Signature ") == 0) << bytes.substr(head.size());
  EXPECT_TRUE(bytes.ends_with("\n\t</ds:Object>\n</ds:Signature></InitUpload>\n"));

  platform::XmlDocPtr doc = ParseXml(bytes);
  platform::XmlXPathContextPtr xpath(xmlXPathNewContext(doc.get()));
  xmlXPathRegisterNs(xpath.get(), platform::ToXml("ds"), platform::ToXml(kXmlDSigNamespace));
  xmlXPathRegisterNs(xpath.get(), platform::ToXml("x"), platform::ToXml(kXadesNamespace));
  xmlXPathRegisterNs(xpath.get(), platform::ToXml("h"), platform::ToXml(kInitUploadNamespace));
  // Evaluates an XPath expression with the registered prefixes and returns its string value, so
  // counts come back as "1" and comparisons as "true".
  auto eval = [&](const char* expression) {
    platform::XmlXPathObjectPtr result(
        xmlXPathEvalExpression(platform::ToXml(expression), xpath.get()));
    platform::XmlCharPtr text(xmlXPathCastToString(result.get()));
    return platform::FromXml(text.get());
  };
  EXPECT_EQ(eval("count(/h:InitUpload/*[last()]/self::ds:Signature)"), "1");
  EXPECT_EQ(eval("string(//ds:CanonicalizationMethod/@Algorithm)"),
            "http://www.w3.org/TR/2001/REC-xml-c14n-20010315");
  EXPECT_EQ(eval("string(//ds:SignatureMethod/@Algorithm)"),
            "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256");
  // Two references, both with SHA-1 digests: the whole document through URI "" with only the
  // enveloped transform, and the SignedProperties, with no transforms.
  EXPECT_EQ(eval("count(//ds:SignedInfo/ds:Reference)"), "2");
  EXPECT_EQ(eval("count(//ds:Reference/ds:DigestMethod"
                 "[@Algorithm='http://www.w3.org/2000/09/xmldsig#sha1'])"),
            "2");
  EXPECT_EQ(eval("count(//ds:Reference[1][@URI='']/ds:Transforms/ds:Transform)"), "1");
  EXPECT_EQ(eval("string(//ds:Reference[1]/ds:Transforms/ds:Transform/@Algorithm)"),
            "http://www.w3.org/2000/09/xmldsig#enveloped-signature");
  EXPECT_EQ(eval("string(//ds:Reference[2]/@Type)"), kSignedPropertiesType);
  // The second reference points at SignedProperties by its Id, QualifyingProperties targets the
  // Signature's Id, and the two Ids differ.
  EXPECT_EQ(eval("concat('#', //x:SignedProperties/@Id) = //ds:Reference[2]/@URI"), "true");
  EXPECT_EQ(eval("count(//ds:Reference[2]/ds:Transforms)"), "0");
  EXPECT_EQ(eval("concat('#', /h:InitUpload/ds:Signature/@Id) = "
                 "/h:InitUpload/ds:Signature/ds:Object/x:QualifyingProperties/@Target"),
            "true");
  EXPECT_NE(eval("string(//ds:Signature/@Id)"), eval("string(//x:SignedProperties/@Id)"));
  // SignedProperties holds only SignedSignatureProperties, which holds only SigningTime; none of
  // the other XAdES properties may appear.
  EXPECT_EQ(eval("count(//x:SignedProperties/*)"), "1");
  EXPECT_EQ(eval("count(//x:SignedSignatureProperties/*)"), "1");
  EXPECT_EQ(eval("count(//x:SigningCertificate | //x:SignaturePolicyIdentifier | "
                 "//x:UnsignedProperties | //x:SignedDataObjectProperties)"),
            "0");

  const std::string time = eval("string(//x:SignedSignatureProperties/x:SigningTime)");
  std::tm parsed{};
  const char* rest = strptime(time.c_str(), "%Y-%m-%dT%H:%M:%S", &parsed);
  // Exactly 20 characters with seconds precision, so strptime must leave only the trailing "Z".
  ASSERT_TRUE(time.size() == 20 && rest != nullptr && std::string(rest) == "Z") << time;
  // timegm reads the parsed fields as UTC.
  const auto signedAt = std::chrono::system_clock::from_time_t(timegm(&parsed));
  // `before` is floored to whole seconds because the signing time carries no fractions; `after`
  // needs no rounding.
  EXPECT_GE(signedAt, std::chrono::floor<std::chrono::seconds>(before));
  EXPECT_LE(signedAt, after);
}

TEST_F(HeaderSigning, KeyInfoCarriesKeyValueThenIssuerSerialSubjectAndCertificate) {
  CertificateOptions options;
  // Names with diacritics, XML markup and characters that distinguished names escape, so both
  // escapings are exercised at once.
  options.commonName = "Zażółć Gęślą & <Jaźń>";
  options.organization = "Firma \"Test\", sp. z o.o.";
  SigningPki special = MakeSigningPki(options);
  TSendDataArray parts = MakeParts(1);
  const std::string bytes = SignedHeader(special, MakeInput(parts));
  ExpectVerdict(bytes, special.ca.certificatePem(), true, "names with markup and diacritics");

  platform::XmlDocPtr doc = ParseXml(bytes);
  platform::XmlXPathContextPtr xpath(xmlXPathNewContext(doc.get()));
  xmlXPathRegisterNs(xpath.get(), platform::ToXml("ds"), platform::ToXml(kXmlDSigNamespace));
  auto eval = [&](const char* expression) {
    platform::XmlXPathObjectPtr result(
        xmlXPathEvalExpression(platform::ToXml(expression), xpath.get()));
    platform::XmlCharPtr text(xmlXPathCastToString(result.get()));
    return platform::FromXml(text.get());
  };
  std::string names;
  // Walks the children of the root's last child, the signature, to find KeyInfo, and lists only
  // its element children, skipping whitespace text.
  for (xmlNode* n = xmlDocGetRootElement(doc.get())->last->children; n; n = n->next) {
    if (platform::FromXml(n->name) != "KeyInfo") continue;
    for (xmlNode* c = n->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) names += platform::FromXml(c->name) + " ";
  }
  EXPECT_EQ(names, "KeyValue X509Data ");
  EXPECT_EQ(eval("concat(name(//ds:X509Data/*[1]), ' ', name(//ds:X509Data/*[2]), ' ', "
                 "name(//ds:X509Data/*[3]), ' ', count(//ds:X509Data/*))"),
            "ds:X509IssuerSerial ds:X509SubjectName ds:X509Certificate 3");

  auto decoded = platform::Base64Decode(eval("string(//ds:X509Certificate)"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, special.signer.certificateDer());
  // In the subject name < > " and , are escaped with a backslash while & is not; the XML escaping
  // has already been undone by the parser.
  EXPECT_EQ(eval("string(//ds:X509SubjectName)"),
            "CN=Zażółć Gęślą & \\<Jaźń\\>,O=Firma \\\"Test\\\"\\, sp. z o.o.");
  EXPECT_EQ(eval("string(//ds:X509IssuerName)"), "CN=QerlinUI Test CA,O=QerlinUI tests");
  EXPECT_EQ(eval("string(//ds:Exponent)"), "AQAB");
  BIGNUM* n = nullptr;
  // Compared as the big-endian bytes BN_bn2bin writes, with no leading zero bytes.
  ASSERT_EQ(EVP_PKEY_get_bn_param(special.signer.key.get(), "n", &n), 1);
  platform::Bytes modulus(static_cast<size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, modulus.data());
  BN_free(n);
  EXPECT_EQ(platform::Base64Decode(eval("string(//ds:Modulus)")), modulus);
  const ASN1_INTEGER* serial = X509_get0_serialNumber(special.signer.certificate.get());
  // The serial number is written in decimal.
  EXPECT_EQ(eval("string(//ds:X509SerialNumber)"), std::to_string(ASN1_INTEGER_get(serial)));
}

bool IsBase64Char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
}

// Replaces every Base64 value broken into lines (LF, lines of 64, a last line of 1 to 64, LF)
// by "\nBASE64\n"; a malformed block is left as it is, so the comparison shows it.
std::string MaskBrokenBase64(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // A block can start only right after a '>' followed by a line break; the text through that '>'
    // is copied unchanged.
    const size_t open = text.find(">\n", i);
    if (open == std::string::npos) break;
    out.append(text, i, open + 1 - i);
    size_t at = open + 1;
    bool block = false;
    // Each turn takes one line, a line break followed by Base64 characters up to the next line
    // break; a full 64-character line lets the block go on, and a shorter one ends it.
    while (at < text.size() && text[at] == '\n' && at + 1 < text.size() &&
           IsBase64Char(text[at + 1])) {
      size_t end = at + 1;
      while (end < text.size() && IsBase64Char(text[end])) ++end;
      const size_t length = end - at - 1;
      // A line longer than 64 characters or not ended by a line break stops the scan, but lines
      // already accepted still count as the block.
      if (end >= text.size() || text[end] != '\n' || length > 64) break;
      block = true;
      at = end;
      if (length < 64) break;
    }
    // Example: "<x>\nAAAA\n\t</x>" becomes "<x>\nBASE64\n\t</x>"; the mask takes the place of both
    // line breaks around the lines.
    if (block && text[at] == '\n') {
      out += "\nBASE64\n";
      i = at + 1;
    } else {
      // No block here: scanning resumes after the '>', so the line break is copied with the next
      // stretch.
      i = open + 1;
    }
  }
  out.append(text, i, std::string::npos);
  return out;
}

// Replaces the one-line content of every `element` by `placeholder`.
std::string MaskContent(std::string text, const std::string& element,
                        const std::string& placeholder) {
  const std::string open = "<" + element + ">", close = "</" + element + ">";
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    const size_t start = at + open.size();
    const size_t end = text.find(close, start);
    // Content that spans lines, such as a broken Base64 value, or has no closing tag is left
    // alone; the next search starts one past this tag, after the replacement.
    if (end == std::string::npos || text.find('\n', start) < end) continue;
    text.replace(start, end - start, placeholder);
  }
  return text;
}

// Replaces the 32 hexadecimal digits that make an identifier unique by "ID".
std::string MaskIds(std::string text) {
  for (const std::string prefix : {"Signature-", "SignedProperties-"}) {
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
      const size_t start = at + prefix.size();
      // Only 32 lowercase hexadecimal digits right after the prefix are replaced; find also
      // matches the prefix inside "#Signature-…" and "#SignedProperties-…" references, so those
      // are masked too.
      if (text.size() - start < 32) continue;
      if (text.substr(start, 32).find_first_not_of("0123456789abcdef") != std::string::npos)
        continue;
      text.replace(start, 32, "ID");
    }
  }
  return text;
}

// The whole layout with the values that change from signature to signature masked.
TEST_F(HeaderSigning, LayoutIsOneElementPerLineIndentedByTabs) {
  std::string signature = Signed();
  // Only the signature, from its opening tag on, is compared; line-broken Base64 blocks are masked
  // first, then the identifiers.
  signature = MaskIds(MaskBrokenBase64(signature.substr(signature.find("<ds:Signature "))));
  // These values sit on their tag's own line rather than in line-broken blocks, so they are masked
  // by element.
  for (const auto& [element, placeholder] : {std::pair{"ds:DigestValue", "SHA1"},
                                             {"xades:SigningTime", "TIME"},
                                             {"ds:X509SerialNumber", "SERIAL"},
                                             {"ds:X509SubjectName", "NAME"}})
    signature = MaskContent(signature, element, placeholder);
  // One element per line indented by one tab per level, Base64 blocks between line breaks with the
  // closing tag indented again, and the signature's closing tag followed at once by the root's.
  EXPECT_EQ(signature,
            "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"Signature-ID\">\n"
            "\t<ds:SignedInfo>\n"
            "\t\t<ds:CanonicalizationMethod "
            "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>\n"
            "\t\t<ds:SignatureMethod "
            "Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>\n"
            "\t\t<ds:Reference URI=\"\">\n"
            "\t\t\t<ds:Transforms>\n"
            "\t\t\t\t<ds:Transform "
            "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>\n"
            "\t\t\t</ds:Transforms>\n"
            "\t\t\t<ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>\n"
            "\t\t\t<ds:DigestValue>SHA1</ds:DigestValue>\n"
            "\t\t</ds:Reference>\n"
            "\t\t<ds:Reference Type=\"http://uri.etsi.org/01903#SignedProperties\" "
            "URI=\"#SignedProperties-ID\">\n"
            "\t\t\t<ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>\n"
            "\t\t\t<ds:DigestValue>SHA1</ds:DigestValue>\n"
            "\t\t</ds:Reference>\n"
            "\t</ds:SignedInfo>\n"
            "\t<ds:SignatureValue>\nBASE64\n\t</ds:SignatureValue>\n"
            "\t<ds:KeyInfo>\n"
            "\t\t<ds:KeyValue>\n"
            "\t\t\t<ds:RSAKeyValue>\n"
            "\t\t\t\t<ds:Modulus>\nBASE64\n\t\t\t\t</ds:Modulus>\n"
            "\t\t\t\t<ds:Exponent>AQAB</ds:Exponent>\n"
            "\t\t\t</ds:RSAKeyValue>\n"
            "\t\t</ds:KeyValue>\n"
            "\t\t<ds:X509Data>\n"
            "\t\t\t<ds:X509IssuerSerial>\n"
            "\t\t\t\t<ds:X509IssuerName>CN=QerlinUI Test CA,O=QerlinUI tests</ds:X509IssuerName>\n"
            "\t\t\t\t<ds:X509SerialNumber>SERIAL</ds:X509SerialNumber>\n"
            "\t\t\t</ds:X509IssuerSerial>\n"
            "\t\t\t<ds:X509SubjectName>NAME</ds:X509SubjectName>\n"
            "\t\t\t<ds:X509Certificate>\nBASE64\n\t\t\t</ds:X509Certificate>\n"
            "\t\t</ds:X509Data>\n"
            "\t</ds:KeyInfo>\n"
            "\t<ds:Object>\n"
            "\t\t<xades:QualifyingProperties xmlns:xades=\"http://uri.etsi.org/01903/v1.3.2#\" "
            "Target=\"#Signature-ID\">\n"
            "\t\t\t<xades:SignedProperties Id=\"SignedProperties-ID\">\n"
            "\t\t\t\t<xades:SignedSignatureProperties>\n"
            "\t\t\t\t\t<xades:SigningTime>TIME</xades:SigningTime>\n"
            "\t\t\t\t</xades:SignedSignatureProperties>\n"
            "\t\t\t</xades:SignedProperties>\n"
            "\t\t</xades:QualifyingProperties>\n"
            "\t</ds:Object>\n"
            "</ds:Signature></InitUpload>\n");
}

TEST_F(HeaderSigning, LayingOutASignedSignatureAgainChangesNothing) {
  const std::string bytes = Signed();
  platform::XmlDocPtr doc = ParseXml(bytes);
  // Level 1 is the signature's depth under the root; laying it out a second time must leave the
  // serialization byte for byte the same.
  LayOutSignatureElement(*xmlDocGetRootElement(doc.get())->last, 1);
  EXPECT_EQ(SerializeHeader(*doc), bytes);
}

TEST_F(HeaderSigning, WithoutAUsableKeyItThrowsAndLeavesTheHeaderAlone) {
  // An EC key and a second RSA key are each paired with the signer's certificate to reach the
  // key-type and key-match checks.
  platform::EvpPkeyPtr ecKey(EVP_EC_gen("P-256"));
  platform::EvpPkeyPtr otherRsa = MakeRsaKey(2048);
  struct Case {
    const char* name;
    IElXMLKeyInfoX509Data keyData;
    const char* message;
  } cases[] = {
      {"no key data", nullptr, "Brak certyfikatu do podpisu."},
      {"no certificate",
       std::make_shared<X509KeyData>(nullptr, platform::EvpPkeyPtr(MakeRsaKey(2048))),
       "Brak certyfikatu do podpisu."},
      {"no private key", KeyDataFor(pki().signer, nullptr), "Brak klucza prywatnego certyfikatu."},
      {"a store key that did not open",
       std::make_shared<X509KeyData>(platform::X509Ptr(X509_dup(pki().signer.certificate.get())),
                                     nullptr, nullptr,
                                     "Failed to load certificate. Error code: 20488"),
       "Failed to load certificate. Error code: 20488"},
      {"EC key", KeyDataFor(pki().signer, ecKey.get()), "Klucz certyfikatu nie jest kluczem RSA."},
      {"another RSA key", KeyDataFor(pki().signer, otherRsa.get()),
       "Klucz prywatny nie pasuje do certyfikatu."},
  };
  TSendDataArray parts = MakeParts(1);
  // Each case builds a fresh header, so a change made by one case cannot hide another case's
  // failure.
  for (const Case& c : cases) {
    platform::XmlDocPtr doc = BuildInitUpload(MakeInput(parts));
    const std::string before = SerializeHeader(*doc);
    std::string error;
    try {
      // These keys must make SignXML throw; returning at all counts as a failure.
      SignXML(SignatureType::stEnveloped, SignatureMethod::smSHA256, *doc, c.keyData, error);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
    // After the exception the serialized header is unchanged and the error out-parameter is still
    // empty.
    EXPECT_EQ(SerializeHeader(*doc), before) << c.name;
    EXPECT_EQ(error, "") << c.name;
  }
}

TEST_F(HeaderSigning, AFailureWhileSigningIsReportedWithItsReason) {
  // Canonical XML refuses relative namespace URIs, so the digest of this document cannot be
  // computed once the signature is in it.
  platform::XmlDocPtr doc = ParseXml("<?xml version=\"1.0\"?><InitUpload xmlns=\"relative\"/>");
  std::string error;
  // Here SignXML returns false instead of throwing, and the error is the fixed prefix, a non-empty
  // one-line reason and a closing parenthesis.
  EXPECT_FALSE(
      SignXML(SignatureType::stEnveloped, SignatureMethod::smSHA256, *doc, pki().keyData, error));
  EXPECT_TRUE(error.starts_with(kSigningError)) << error;
  EXPECT_TRUE(error.ends_with(")")) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  EXPECT_GT(error.size(), std::string(kSigningError).size() + 1) << error;

  // A document with no root element throws instead of returning false.
  platform::XmlDocPtr empty(xmlNewDoc(platform::ToXml("1.0")));
  EXPECT_THROW(
      SignXML(SignatureType::stEnveloped, SignatureMethod::smSHA256, *empty, pki().keyData, error),
      std::runtime_error);
}

// Base64 of at most 64 characters stays as it is; longer Base64 gets a leading line break and
// 64-character lines each ended by a line break, then level minus 2 tabs for the closing tag
// (level 3 gives one, level 5 three, level 2 none), while Normal and empty text are untouched.
TEST(SignatureLayout, Base64LongerThan64CharactersIsBrokenIntoLines) {
  const std::string line(64, 'A');
  struct Case {
    std::string text;
    TextType type;
    int level;
    std::string expected;
  } cases[] = {
      {line, TextType::Base64, 5, line},
      {line + "B", TextType::Base64, 3, "\n" + line + "\nB\n\t"},
      {line + "B", TextType::Base64, 5, "\n" + line + "\nB\n\t\t\t"},
      {line + line, TextType::Base64, 2, "\n" + line + "\n" + line + "\n"},
      {line + "B", TextType::Normal, 3, line + "B"},
      {"", TextType::Base64, 3, ""},
  };
  for (Case& c : cases) {
    std::string text = c.text;
    TFormatEvent::FormatText(text, c.type, c.level);
    EXPECT_EQ(text, c.expected) << c.text.size() << " characters at level " << c.level;
  }
}

// `start` becomes a line break plus level minus 1 tabs (level 3 gives two, level 1 none); `end`
// gets the same only for an element with element children, and for d, which holds text, it keeps
// "kept".
TEST(SignatureLayout, ElementWhitespaceFollowsItsLevelAndChildren) {
  platform::XmlDocPtr doc = ParseXml("<a><b><c/></b><d>text</d></a>");
  xmlNode* b = xmlDocGetRootElement(doc.get())->children;
  xmlNode* d = b->next;
  std::string start, end;
  TFormatEvent::FormatElement(*b, 3, start, end);
  EXPECT_EQ(start, "\n\t\t");
  EXPECT_EQ(end, "\n\t\t");
  start.clear();
  end = "kept";
  TFormatEvent::FormatElement(*d, 3, start, end);
  EXPECT_EQ(start, "\n\t\t");
  EXPECT_EQ(end, "kept");
  start.clear();
  end.clear();
  TFormatEvent::FormatElement(*b, 1, start, end);
  EXPECT_EQ(start, "\n");
  EXPECT_EQ(end, "\n");
}

}  // namespace
}  // namespace qerlin::test
