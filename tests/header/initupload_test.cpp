/*
 * Tests the InitUpload header builder: exact bytes for a fixed input, the same structure and
 * values as the official sample, schema validity for varied shapes and file names, fields that
 * track the input, AuthData placement, escaping, and refusal of inputs the header cannot hold.
 * ElementText and Describe read built headers back through ParseXml, so most checks compare what a
 * reader sees rather than raw bytes. Only tests of byte layout search the serialised string.
 */
#include "header/initupload.h"

#include <gtest/gtest.h>
#include <libxml/xpathInternals.h>

#include <vector>

#include "header_test_support.h"
#include "packaging/document_source.h"
#include "packaging/payload.h"

namespace qerlin::test {
namespace {

using platform::FromXml;

std::string Build(const InitUploadInput& input) { return SerializeHeader(*BuildInitUpload(input)); }

std::string ElementText(const std::string& bytes, const char* xpath) {
  platform::XmlDocPtr doc = ParseXml(bytes);
  platform::XmlXPathContextPtr context(xmlXPathNewContext(doc.get()));
  // The header's elements are in a default namespace, which unprefixed XPath names would not
  // match, so it is bound to the prefix h.
  xmlXPathRegisterNs(context.get(), platform::ToXml("h"), platform::ToXml(kInitUploadNamespace));
  platform::XmlXPathObjectPtr result(xmlXPathEvalExpression(platform::ToXml(xpath), context.get()));
  // Anything other than exactly one match returns <missing>, so an absent or duplicated element
  // fails the comparison instead of passing.
  if (!result || !result->nodesetval || result->nodesetval->nodeNr != 1) return "<missing>";
  // xmlNodeGetContent works on element and attribute nodes alike, so paths ending in @filesNumber
  // return the attribute's value.
  platform::XmlCharPtr text(xmlNodeGetContent(result->nodesetval->nodeTab[0]));
  return FromXml(text.get());
}

// Element paths, attributes in document order and leaf texts, whitespace between elements
// ignored: what a reader of the header sees.
void Describe(const xmlNode* node, const std::string& parent, std::vector<std::string>& out) {
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    // The namespace URI, not its prefix, goes into the path as {uri}name, so documents that use
    // different prefixes for one namespace describe alike.
    const std::string ns = node->ns ? FromXml(node->ns->href) : "";
    const std::string path = parent + "/{" + ns + "}" + FromXml(node->name);
    std::string line = path;
    for (const xmlAttr* a = node->properties; a; a = a->next) {
      platform::XmlCharPtr value(xmlNodeGetContent(reinterpret_cast<const xmlNode*>(a)));
      line += " @" + FromXml(a->name) + "=" + FromXml(value.get());
    }
    // A node is a leaf when it has no element children; only leaves get their text, so whitespace
    // between child elements never enters the description.
    bool leaf = true;
    for (const xmlNode* c = node->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) leaf = false;
    if (leaf) {
      platform::XmlCharPtr text(xmlNodeGetContent(node));
      line += " = " + FromXml(text.get());
    }
    out.push_back(line);
    // Recursing after the node's own line lists each element before its descendants, in document
    // order.
    Describe(node->children, path, out);
  }
}

std::vector<std::string> Describe(const std::string& bytes) {
  platform::XmlDocPtr doc = ParseXml(bytes);
  std::vector<std::string> out;
  Describe(xmlDocGetRootElement(doc.get()), "", out);
  return out;
}

TEST(InitUploadHeader, BytesAreDeclarationThenElementsInOrderWithoutWhitespace) {
  TSendDataArray parts(2);
  parts[0] = {"p1.aes", std::vector<uint8_t>(48), "AAAAAAAAAAAAAAAAAAAAAA=="};
  parts[1] = {"p2.aes", std::vector<uint8_t>(16), "BBBBBBBBBBBBBBBBBBBBBB=="};
  InitUploadInput input;
  input.encryptedKey = "KEY=";
  input.iv = "IV==";
  input.fileName = "jpk.xml";
  input.systemCode = "JPK_V7M (1)";
  input.schemaVersion = "1-2E";
  input.formCode = "JPK_VAT";
  input.sha256 = "SHA=";
  input.size = 4189;
  input.parts = &parts;
  input.authData = "AUTH==";
  // Compares whole bytes: declaration then newline, default namespace on the root, no whitespace
  // between elements, one FileSignature per part numbered from 1 with ContentLength taken from the
  // data length (48 and 16), AuthData last, and a trailing newline.
  EXPECT_EQ(Build(input),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<InitUpload xmlns=\"http://e-dokumenty.mf.gov.pl\">"
            "<DocumentType>JPK</DocumentType><Version>01.02.01.20160617</Version>"
            "<EncryptionKey algorithm=\"RSA\" mode=\"ECB\" padding=\"PKCS#1\" encoding=\"Base64\">"
            "KEY=</EncryptionKey>"
            "<DocumentList><Document>"
            "<FormCode systemCode=\"JPK_V7M (1)\" schemaVersion=\"1-2E\">JPK_VAT</FormCode>"
            "<FileName>jpk.xml</FileName><ContentLength>4189</ContentLength>"
            "<HashValue algorithm=\"SHA-256\" encoding=\"Base64\">SHA=</HashValue>"
            "<FileSignatureList filesNumber=\"2\">"
            "<Packaging><SplitZip type=\"split\" mode=\"zip\"/></Packaging>"
            "<Encryption><AES size=\"256\" block=\"16\" mode=\"CBC\" padding=\"PKCS#7\">"
            "<IV bytes=\"16\" encoding=\"Base64\">IV==</IV></AES></Encryption>"
            "<FileSignature><OrdinalNumber>1</OrdinalNumber><FileName>p1.aes</FileName>"
            "<ContentLength>48</ContentLength>"
            "<HashValue algorithm=\"MD5\" encoding=\"Base64\">AAAAAAAAAAAAAAAAAAAAAA==</HashValue>"
            "</FileSignature>"
            "<FileSignature><OrdinalNumber>2</OrdinalNumber><FileName>p2.aes</FileName>"
            "<ContentLength>16</ContentLength>"
            "<HashValue algorithm=\"MD5\" encoding=\"Base64\">BBBBBBBBBBBBBBBBBBBBBB==</HashValue>"
            "</FileSignature>"
            "</FileSignatureList></Document></DocumentList>"
            "<AuthData>AUTH==</AuthData></InitUpload>\n");
}

TEST(InitUploadHeader, SameStructureAndValuesAsTheOfficialSample) {
  QERLIN_REQUIRE_SHARED_DATA(kInitUploadSample);
  const std::string sample = ReadFile(SharedDataDir() / kInitUploadSample);
  TSendDataArray parts(1);
  // One part of 1376 bytes, and the key, IV and document hash copied from the sample itself, so
  // equal descriptions mean equal structure, attributes and texts.
  parts[0] = {"jpk1.zip", std::vector<uint8_t>(1376), "fW6qVwjqcOgXW/8lSi7YPg=="};
  InitUploadInput input;
  input.encryptedKey = ElementText(sample, "/h:InitUpload/h:EncryptionKey");
  input.iv = ElementText(sample, "//h:IV");
  input.fileName = "jpk.xml";
  input.systemCode = "JPK_V7M (1)";
  input.schemaVersion = "1-2E";
  input.formCode = "JPK_VAT";
  input.sha256 = ElementText(sample, "/h:InitUpload/h:DocumentList/h:Document/h:HashValue");
  input.size = 4189;
  input.parts = &parts;
  EXPECT_EQ(Describe(Build(input)), Describe(sample));
}

TEST(InitUploadHeader, EveryShapeValidatesAgainstTheGatewaySchema) {
  QERLIN_REQUIRE_SHARED_DATA(kInitUploadSchema);
  struct Case {
    const char* name;
    size_t parts;
    DocumentType type;
    const char* authData;
    int64_t size;
  } cases[] = {
      {"one part", 1, DocumentType::sdt_JPK, "", 1000},
      {"five parts", 5, DocumentType::sdt_JPK, "", 50'000'000},
      {"JPKAH", 2, DocumentType::sdt_JPKAH, "", 1000},
      {"authorizing data", 3, DocumentType::sdt_JPK, "q83vEjRWeJA=", 1000},
      {"above 4 GiB", 2, DocumentType::sdt_JPK, "", 5'000'000'000},
  };
  // Each case changes one thing from a plain one-part JPK: part count, document type, AuthData, or
  // a size above 4 GiB; the case name is printed with a failure.
  for (const Case& c : cases) {
    TSendDataArray parts = MakeParts(c.parts);
    InitUploadInput input = MakeInput(parts, c.authData);
    // MakeInput sets size to 123456 and leaves docType alone, so both are set here for each case.
    input.docType = c.type;
    input.size = c.size;
    EXPECT_EQ(SchemaErrors(Build(input)), "") << c.name;
  }
}

// Whatever the document's name, the header names it and its parts as the gateway's schema
// allows, once packaging made the name safe and fitted it.
TEST(InitUploadHeader, FittedNamesValidateAgainstTheGatewaySchema) {
  QERLIN_REQUIRE_SHARED_DATA(kInitUploadSchema);
  // Long, one-letter, dotless, dot-only, non-ASCII, markup and long-extension names, each made
  // safe and fitted as packaging does before it reaches the header.
  const std::string names[] = {
      "jpk_v7m2_valid_deklaracja_sprzedaz_zakupy_osoba_fizyczna_v2.xml",
      std::string(300, 'x') + ".xml",
      "a",
      "a.b",
      ".xml",
      "Mój plik (luty).xml",
      "Żółć.xml",
      "a.b.c.d.e.f.g.h.xml",
      "....",
      "R&D <2024>.xml",
      "raport." + std::string(70, 'e'),
  };
  for (const std::string& name : names) {
    const std::string fitted = FitFileName(SanitizeFileName(name));
    // PartName is told whether there is more than one part, so both a single part and three parts
    // are tried for each name.
    for (size_t count : {size_t{1}, size_t{3}}) {
      TSendDataArray parts = MakeParts(count);
      for (size_t i = 0; i < count; ++i)
        parts[i].Filename = PartName(fitted, count > 1, static_cast<int64_t>(i));
      InitUploadInput input = MakeInput(parts);
      input.fileName = fitted;
      EXPECT_EQ(SchemaErrors(Build(input)), "") << name << " as " << fitted << ", parts " << count;
    }
  }
}

TEST(InitUploadHeader, FieldsFollowTheInput) {
  TSendDataArray parts = MakeParts(3);
  InitUploadInput input = MakeInput(parts);
  input.docType = DocumentType::sdt_JPKAH;
  input.size = 5'000'000'000;  // above 4 GiB: the document's length is 64-bit
  const std::string bytes = Build(input);

  EXPECT_EQ(ElementText(bytes, "/h:InitUpload/h:DocumentType"), "JPKAH");
  // 5000000000 must appear whole, not cut to 32 bits, in the document's ContentLength.
  EXPECT_EQ(ElementText(bytes, "//h:Document/h:ContentLength"), "5000000000");
  EXPECT_EQ(ElementText(bytes, "//h:FileSignatureList/@filesNumber"), "3");
  EXPECT_EQ(ElementText(bytes, "//h:EncryptionKey"), input.encryptedKey);
  EXPECT_EQ(ElementText(bytes, "//h:IV"), input.iv);
  // XPath positions count from 1, so FileSignature[i + 1] is part i and its OrdinalNumber must be
  // i + 1.
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string item = "//h:FileSignature[" + std::to_string(i + 1) + "]/h:";
    EXPECT_EQ(ElementText(bytes, (item + "OrdinalNumber").c_str()), std::to_string(i + 1));
    EXPECT_EQ(ElementText(bytes, (item + "FileName").c_str()), parts[i].Filename);
    EXPECT_EQ(ElementText(bytes, (item + "ContentLength").c_str()),
              std::to_string(parts[i].Data.size()));
    EXPECT_EQ(ElementText(bytes, (item + "HashValue").c_str()), parts[i].HashValue);
  }
  EXPECT_EQ(ElementText(bytes, "//h:SplitZip/@type"), "split");
}

TEST(InitUploadHeader, AuthDataOnlyWithAuthorizingDataAndThenLast) {
  TSendDataArray parts = MakeParts(1);
  const std::string certificateMode = Build(MakeInput(parts));
  // Without authorizing data, no AuthData element is written at all, not even an empty one.
  EXPECT_EQ(certificateMode.find("AuthData"), std::string::npos);

  const std::string authMode = Build(MakeInput(parts, "q83vEjRWeJA="));
  EXPECT_NE(authMode.find("</DocumentList><AuthData>q83vEjRWeJA=</AuthData></InitUpload>"),
            std::string::npos);
  // Build adds no signature, so a header built with authorizing data has no xmldsig namespace.
  EXPECT_EQ(authMode.find("xmldsig"), std::string::npos);
}

TEST(InitUploadHeader, EmptyFormCodeAttributesAreWrittenEmpty) {
  TSendDataArray parts = MakeParts(1);
  InitUploadInput input = MakeInput(parts);
  input.systemCode.clear();
  input.schemaVersion.clear();
  input.formCode = "JPK_VAT";
  // Cleared attributes are still written with empty values rather than left out.
  EXPECT_NE(Build(input).find("<FormCode systemCode=\"\" schemaVersion=\"\">JPK_VAT</FormCode>"),
            std::string::npos);
}

TEST(InitUploadHeader, MarkupCharactersInTextsAreEscapedAndSurvive) {
  TSendDataArray parts = MakeParts(1);
  parts[0].Filename = "part<1>&.aes";
  InitUploadInput input = MakeInput(parts);
  input.fileName = "R&D <2024>.xml";
  input.systemCode = "A&B \"x\" <y>";
  input.formCode = "Zażółć & <gęślą>";
  const std::string bytes = Build(input);

  // Raw bytes show &, < and > escaped in texts, and " escaped as well inside attributes;
  // ElementText then confirms each value parses back unchanged, non-ASCII included.
  EXPECT_NE(bytes.find("<FileName>R&amp;D &lt;2024&gt;.xml</FileName>"), std::string::npos);
  EXPECT_NE(bytes.find("systemCode=\"A&amp;B &quot;x&quot; &lt;y&gt;\""), std::string::npos);
  EXPECT_EQ(ElementText(bytes, "//h:Document/h:FileName"), input.fileName);
  EXPECT_EQ(ElementText(bytes, "//h:FormCode/@systemCode"), input.systemCode);
  EXPECT_EQ(ElementText(bytes, "//h:FormCode"), input.formCode);
  EXPECT_EQ(ElementText(bytes, "//h:FileSignature/h:FileName"), parts[0].Filename);
}

TEST(InitUploadHeader, RefusesWhatTheHeaderCannotHold) {
  TSendDataArray parts = MakeParts(1);
  InitUploadInput input = MakeInput(parts);
  // A null parts pointer is refused as an invalid argument; a control character in a name cannot
  // appear in XML 1.0 text and is refused as a runtime error.
  input.parts = nullptr;
  EXPECT_THROW(BuildInitUpload(input), std::invalid_argument);
  input.parts = &parts;
  input.fileName = std::string("bell\x07.xml");
  EXPECT_THROW(BuildInitUpload(input), std::runtime_error);

  // HeaderInt32 accepts values up to 2147483647, the largest int32, and throws overflow_error from
  // 2147483648 upward, as it does for 2^40 given as filesNumber.
  EXPECT_EQ(detail::HeaderInt32(2'147'483'647u, "ContentLength"), 2'147'483'647);
  EXPECT_THROW(detail::HeaderInt32(2'147'483'648u, "ContentLength"), std::overflow_error);
  EXPECT_THROW(detail::HeaderInt32(uint64_t{1} << 40, "filesNumber"), std::overflow_error);
}

}  // namespace
}  // namespace qerlin::test
