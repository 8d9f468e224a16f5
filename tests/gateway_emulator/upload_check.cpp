/*
 * Checks an InitUpload header the way the gateway would and records what it finds in an
 * UploadVerdict. HeaderChecker::check first parses the header and, when a schema was loaded,
 * validates it with its signatures removed. It then reads the form and part facts, unwraps the
 * session key and reads the IV into HeaderSecrets. Last, it verifies the enveloped signature or
 * decrypts AuthData. The first failed step returns a HeaderRefusal with a numeric code and
 * message. CheckParts then decrypts the received parts in order with those secrets, through one
 * shared ArchiveReader.
 */
#include "upload_check.h"

#include <libxml/xpathInternals.h>
#include <openssl/err.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <xmlsec/crypto.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmltree.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <string_view>

#include "document_stream.h"
#include "support/aes_decrypt.h"

namespace qerlin::gateway {

namespace {

using platform::Bytes;
using platform::XmlDocPtr;
using platform::XmlXPathContextPtr;
using platform::XmlXPathObjectPtr;

constexpr const char* kInitUploadNs = "http://e-dokumenty.mf.gov.pl";
constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

using KeysMngrPtr = platform::Handle<xmlSecKeysMngr, xmlSecKeysMngrDestroy>;
using DSigCtxPtr = platform::Handle<xmlSecDSigCtx, xmlSecDSigCtxDestroy>;
using SchemaParserPtr = platform::XmlSchemaParserCtxtPtr;
using SchemaValidPtr = platform::XmlSchemaValidCtxtPtr;

XmlDocPtr ParseXml(const std::string& text) {
  return XmlDocPtr(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR));
}

// Binds the prefixes "mf" and "ds" to the InitUpload and XML-DSig namespaces; the header's
// elements sit in a default namespace that unprefixed XPath names would not match.
XmlXPathContextPtr XPathFor(xmlDoc* doc) {
  XmlXPathContextPtr ctx(xmlXPathNewContext(doc));
  xmlXPathRegisterNs(ctx.get(), platform::ToXml("mf"), platform::ToXml(kInitUploadNs));
  xmlXPathRegisterNs(ctx.get(), platform::ToXml("ds"), platform::ToXml(kDsigNs));
  return ctx;
}

std::string XPathText(xmlXPathContext* ctx, const std::string& path) {
  // Wrapping the path in string() turns a missing node into an empty string and several nodes into
  // the text of the first, so callers need no node handling.
  XmlXPathObjectPtr result(xmlXPathEvalExpression(platform::ToXml("string(" + path + ")"), ctx));
  if (!result || result->type != XPATH_STRING) return {};
  return platform::FromXml(result->stringval);
}

std::vector<xmlNode*> XPathNodes(xmlXPathContext* ctx, const std::string& path) {
  XmlXPathObjectPtr result(xmlXPathEvalExpression(platform::ToXml(path), ctx));
  std::vector<xmlNode*> nodes;
  if (!result || result->type != XPATH_NODESET || !result->nodesetval) return nodes;
  for (int i = 0; i < result->nodesetval->nodeNr; ++i)
    nodes.push_back(result->nodesetval->nodeTab[i]);
  return nodes;
}

// Gives -1 when the text does not begin with a digit or minus sign, or when the number overflows
// int64_t, since from_chars then leaves `value` alone; "12abc" gives 12. Callers trim first
// because a leading blank would give -1.
int64_t ToInt64(const std::string& text) {
  int64_t value = -1;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::string Trim(std::string text) {
  const char* blanks = " \t\r\n";
  text.erase(0, text.find_first_not_of(blanks));
  text.erase(text.find_last_not_of(blanks) + 1);
  return text;
}

void CollectSchemaError(void* user, xmlError* error) {
  auto* text = static_cast<std::string*>(user);
  if (!error || !error->message) return;
  if (!text->empty()) *text += "\n";
  *text += "line " + std::to_string(error->line) + ": " + Trim(error->message);
}

// The header without its enveloped signatures, as the schema sees it.
XmlDocPtr WithoutSignature(xmlDoc* doc) {
  // A deep copy, so the original keeps its signature for verification; only ds:Signature elements
  // that are direct children of the root are removed, and one nested deeper stays for the schema
  // to see.
  XmlDocPtr copy(xmlCopyDoc(doc, 1));
  if (!copy) return copy;
  xmlNode* root = xmlDocGetRootElement(copy.get());
  for (xmlNode* child = root ? root->children : nullptr; child;) {
    xmlNode* next = child->next;
    if (child->type == XML_ELEMENT_NODE && child->ns &&
        platform::FromXml(child->ns->href) == kDsigNs &&
        platform::FromXml(child->name) == "Signature") {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    }
    child = next;
  }
  return copy;
}

// Makes every "Id" attribute an XML ID, so that same-document references find their targets.
void RegisterIds(xmlDoc* doc, xmlNode* node) {
  for (; node; node = node->next) {
    if (node->type != XML_ELEMENT_NODE) continue;
    for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
      if (platform::FromXml(attr->name) != "Id" || attr->ns) continue;
      platform::XmlCharPtr value(xmlNodeListGetString(doc, attr->children, 1));
      // Only an Id value not yet registered is added, so among duplicates the first element in
      // document order keeps the ID; the recursion goes as deep as the element nesting.
      if (value && !xmlGetID(doc, value.get())) xmlAddID(nullptr, doc, value.get(), attr);
    }
    RegisterIds(doc, node->children);
  }
}

std::string SubjectOf(const std::string& certificateBase64) {
  // The Base64 DER certificate's subject in RFC 2253 form, or an empty string when the text does
  // not decode or parse.
  auto der = platform::Base64Decode(certificateBase64);
  if (!der) return {};
  const unsigned char* p = der->data();
  platform::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
  if (!cert) return {};
  platform::BioPtr bio(BIO_new(BIO_s_mem()));
  X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert.get()), 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// Verifies the enveloped signature with the certificate it carries (X509 key data only; the
// certificate's own chain is not checked here).
void VerifySignature(xmlDoc* doc, xmlNode* signature, xmlSecKeysMngr* manager,
                     UploadVerdict& verdict) {
  RegisterIds(doc, xmlDocGetRootElement(doc));
  if (!manager) {
    verdict.signatureError = "xmlsec keys manager unavailable";
    return;
  }
  DSigCtxPtr ctx(xmlSecDSigCtxCreate(manager));
  if (!ctx) {
    verdict.signatureError = "xmlsec signature context unavailable";
    return;
  }
  // Only an empty URI or a same-document reference is followed; references to other documents are
  // refused rather than loaded.
  ctx->enabledReferenceUris = static_cast<xmlSecTransformUriType>(
      xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument);
  // The certificate in X509Data supplies the key without its chain being checked against any trust
  // store.
  ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
  // Only the certificate may give the key: a bare key value in KeyInfo is not used.
  xmlSecPtrListAdd(&ctx->keyInfoReadCtx.enabledKeyData,
                   const_cast<void*>(static_cast<const void*>(xmlSecKeyDataX509Id)));
  if (xmlSecDSigCtxVerify(ctx.get(), signature) < 0) {
    verdict.signatureError = "the signature could not be processed";
    return;
  }
  verdict.signatureVerified = ctx->status == xmlSecDSigStatusSucceeded;
  if (!verdict.signatureVerified) verdict.signatureError = "the signature does not match";
}

// Decrypts the Base64 EncryptionKey with the gateway's private key under PKCS#1 v1.5 padding, the
// counterpart of WrapKey; nullopt when the text does not decode, no key was given, or decryption
// fails.
std::optional<Bytes> UnwrapKey(EVP_PKEY* key, const std::string& wrappedBase64) {
  auto wrapped = platform::Base64Decode(wrappedBase64);
  if (!wrapped || !key) return std::nullopt;
  platform::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    return std::nullopt;
  size_t size = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &size, wrapped->data(), wrapped->size()) != 1)
    return std::nullopt;
  Bytes plain(size);
  if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &size, wrapped->data(), wrapped->size()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  plain.resize(size);
  return plain;
}

void CheckAuthData(const std::string& authData, const HeaderSecrets& secrets,
                   UploadVerdict& verdict) {
  // AuthData is decrypted with the header's own key and IV; bad Base64 or a failed decryption
  // returns without setting authDataXml or authDataValid.
  auto cipher = platform::Base64Decode(authData);
  if (!cipher) return;
  try {
    Bytes plain = test::Aes256CbcDecrypt(secrets.key, secrets.iv, *cipher);
    verdict.authDataXml.assign(plain.begin(), plain.end());
  } catch (const platform::CryptoError&) {
    return;
  }
  XmlDocPtr doc = ParseXml(verdict.authDataXml);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  verdict.authDataValid = root && platform::FromXml(root->name) == "DaneAutoryzujace";
}

// The forms the gateway takes: a form code (the text of a JPK file's KodFormularza) and the
// names that the system codes of its versions carry ("JPK_V7M (2)": JPK_V7M, version 2).
struct KnownForm {
  std::string_view formCode;
  std::vector<std::string_view> systemNames;
};

const KnownForm kKnownForms[] = {
    {"JPK_VAT", {"JPK_VAT", "JPK_V7M", "JPK_V7K"}},
    {"JPK_FA", {"JPK_FA"}},
    {"JPK_FA_RR", {"JPK_FA_RR"}},
    {"JPK_KR", {"JPK_KR"}},
    {"JPK_KR_PD", {"JPK_KR_PD"}},
    {"JPK_WB", {"JPK_WB"}},
    {"JPK_MAG", {"JPK_MAG"}},
    {"JPK_PKPIR", {"JPK_PKPIR"}},
    {"JPK_EWP", {"JPK_EWP"}},
    {"JPK_ST", {"JPK_ST"}},
    {"JPK_ST_KR", {"JPK_ST_KR"}},
};

// "<name> (<version>)" with a name of the form and a version of digits, and a schema version.
bool KnownFormCode(const UploadVerdict& verdict) {
  // formCode must match exactly. systemCode must then be one of that form's names followed by "
  // (", one or more digits and ")". For "JPK_V7M (2)", the 7-character name plus 4 gives 11, which
  // the size meets, and the digits are "2". Under JPK_FA, "JPK_FA_RR (1)" fails because "_RR"
  // follows the name. A match still needs a non-empty schemaVersion.
  for (const KnownForm& form : kKnownForms) {
    if (verdict.formCode != form.formCode) continue;
    const std::string_view system = verdict.systemCode;
    for (std::string_view name : form.systemNames) {
      if (system.size() < name.size() + 4 || system.substr(0, name.size()) != name) continue;
      const std::string_view version = system.substr(name.size());
      if (version.substr(0, 2) != " (" || version.back() != ')') continue;
      const std::string_view digits = version.substr(2, version.size() - 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return !verdict.schemaVersion.empty();
    }
  }
  return false;
}

HeaderRefusal Refuse(int code, std::string message, std::string error = {}) {
  HeaderRefusal refusal{code, std::move(message), {}};
  if (!error.empty()) refusal.errors.push_back(std::move(error));
  return refusal;
}

// ContentLength and HashValue are trimmed, so surrounding whitespace is accepted; a ContentLength
// that does not parse becomes -1.
void ReadHeaderFacts(xmlXPathContext* ctx, UploadVerdict& verdict) {
  const std::string document = "/mf:InitUpload/mf:DocumentList/mf:Document";
  verdict.documentType = XPathText(ctx, "/mf:InitUpload/mf:DocumentType");
  verdict.formCode = XPathText(ctx, document + "/mf:FormCode");
  verdict.systemCode = XPathText(ctx, document + "/mf:FormCode/@systemCode");
  verdict.schemaVersion = XPathText(ctx, document + "/mf:FormCode/@schemaVersion");
  verdict.documentFileName = XPathText(ctx, document + "/mf:FileName");
  verdict.declaredSize = ToInt64(Trim(XPathText(ctx, document + "/mf:ContentLength")));
  verdict.declaredSha256 = Trim(XPathText(ctx, document + "/mf:HashValue"));
  verdict.parts.clear();
  for (xmlNode* node : XPathNodes(ctx, document + "/mf:FileSignatureList/mf:FileSignature")) {
    // Each FileSignature's children are read with relative paths by making it the context node,
    // which is restored afterwards so later absolute paths behave the same.
    xmlNode* saved = ctx->node;
    ctx->node = node;
    PartRecord part;
    part.fileName = XPathText(ctx, "mf:FileName");
    part.declaredLength = ToInt64(Trim(XPathText(ctx, "mf:ContentLength")));
    part.declaredMd5 = Trim(XPathText(ctx, "mf:HashValue"));
    ctx->node = saved;
    verdict.parts.push_back(std::move(part));
  }
}

}  // namespace

// gatewayKey_ is kept as given and not freed by this class. A missing or unparsable schema file
// leaves schema_ null, and check then skips schema validation.
HeaderChecker::HeaderChecker(const std::filesystem::path& schemaFile, EVP_PKEY* gatewayKey)
    : gatewayKey_(gatewayKey) {
  if (schemaFile.empty() || !std::filesystem::exists(schemaFile)) return;
  SchemaParserPtr parser(xmlSchemaNewParserCtxt(schemaFile.c_str()));
  if (parser) schema_ = xmlSchemaParse(parser.get());
}

HeaderChecker::~HeaderChecker() {
  if (keys_) xmlSecKeysMngrDestroy(keys_);
  if (schema_) xmlSchemaFree(schema_);
}

std::optional<HeaderRefusal> HeaderChecker::check(const std::string& header, UploadVerdict& verdict,
                                                  HeaderSecrets& secrets) const {
  XmlDocPtr doc = ParseXml(header);
  xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
  if (!root) return Refuse(100, "Dokument InitUpload nie jest poprawnym dokumentem XML.");

  if (schema_) {
    verdict.schemaChecked = true;
    XmlDocPtr plain = WithoutSignature(doc.get());
    SchemaValidPtr valid(xmlSchemaNewValidCtxt(schema_));
    xmlSchemaSetValidStructuredErrors(valid.get(), CollectSchemaError, &verdict.schemaErrors);
    // A schema failure refuses with code 140 and passes the collected messages, one per line, as
    // the single error.
    verdict.schemaValid = plain && xmlSchemaValidateDoc(valid.get(), plain.get()) == 0;
    if (!verdict.schemaValid)
      return Refuse(140, "Dokument InitUpload nie jest zgodny ze schematem.", verdict.schemaErrors);
  }

  XmlXPathContextPtr ctx = XPathFor(doc.get());
  ReadHeaderFacts(ctx.get(), verdict);
  if (verdict.parts.empty()) return Refuse(140, "Dokument InitUpload nie zawiera listy plików.");
  if (!KnownFormCode(verdict))
    return Refuse(150, "Nieobsługiwany kod formularza",
                  "\"" + verdict.formCode + "\", \"" + verdict.systemCode + "\", \"" +
                      verdict.schemaVersion + "\"");

  auto key = UnwrapKey(gatewayKey_, Trim(XPathText(ctx.get(), "/mf:InitUpload/mf:EncryptionKey")));
  auto iv = platform::Base64Decode(
      XPathText(ctx.get(),
                "/mf:InitUpload/mf:DocumentList/mf:Document/mf:FileSignatureList/"
                "mf:Encryption/mf:AES/mf:IV"));
  // The unwrapped key must have exactly the size of secrets.key and the IV that of secrets.iv; a
  // key failure refuses with 150, a bad IV with 140.
  verdict.keyUnwrapped = key && key->size() == secrets.key.size();
  if (!verdict.keyUnwrapped) return Refuse(150, "Nie można odszyfrować klucza szyfrującego.");
  if (!iv || iv->size() != secrets.iv.size())
    return Refuse(140, "Nieprawidłowy wektor inicjujący.");
  // secrets is filled before the signature or AuthData is checked, so it holds the key and IV even
  // when a later step refuses; the local key copy is then wiped.
  std::copy(key->begin(), key->end(), secrets.key.begin());
  std::copy(iv->begin(), iv->end(), secrets.iv.begin());
  platform::WipeBytes(*key);

  std::vector<xmlNode*> signatures = XPathNodes(ctx.get(), "/mf:InitUpload/ds:Signature");
  const std::string authData = XPathText(ctx.get(), "/mf:InitUpload/mf:AuthData");
  verdict.hasAuthData = !Trim(authData).empty();
  verdict.isSigned = !signatures.empty();
  if (verdict.isSigned) {
    // Only the first ds:Signature is verified, but coverage counts when any root-level Signature
    // has a Reference with URI "" and the enveloped transform.
    verdict.signatureCoversDocument =
        !XPathNodes(ctx.get(),
                    std::string("/mf:InitUpload/ds:Signature/ds:SignedInfo/ds:Reference[@URI='']"
                                "/ds:Transforms/ds:Transform[@Algorithm='") +
                        kEnveloped + "']")
             .empty();
    verdict.signerSubject = SubjectOf(XPathText(
        ctx.get(), "/mf:InitUpload/ds:Signature/ds:KeyInfo/ds:X509Data/ds:X509Certificate"));
    // check is const yet creates keys_ on first use and verifies through it, so verifying_
    // serialises both across concurrent calls; a manager that fails to initialise leaves keys_
    // null, and VerifySignature reports that.
    std::lock_guard turn(verifying_);
    if (!keys_) {
      KeysMngrPtr manager(xmlSecKeysMngrCreate());
      if (manager && xmlSecCryptoAppDefaultKeysMngrInit(manager.get()) >= 0)
        keys_ = manager.release();
    }
    VerifySignature(doc.get(), signatures.front(), keys_, verdict);
    if (!verdict.signatureVerified)
      return Refuse(120, "Podpis dokumentu InitUpload jest nieprawidłowy.", verdict.signatureError);
    if (!verdict.signatureCoversDocument)
      return Refuse(120, "Podpis nie obejmuje dokumentu InitUpload.");
    return std::nullopt;
  }
  if (!verdict.hasAuthData)
    return Refuse(130,
                  "Dokument InitUpload nie jest podpisany i nie zawiera danych autoryzujących.");
  CheckAuthData(authData, secrets, verdict);
  if (!verdict.authDataValid) return Refuse(160, "Nie można odczytać danych autoryzujących.");
  return std::nullopt;
}

void CheckParts(const std::vector<std::string>& received, const HeaderSecrets& secrets,
                UploadVerdict& verdict) {
  // One ArchiveReader, given the declared document size, receives every part's decrypted bytes in
  // the order received; each part gets a fresh PartReader fed its whole bytes at once, and
  // FinishUploadCheck then gets all readings with the archive and verdict.
  ArchiveReader archive(verdict.declaredSize);
  std::vector<PartReading> readings;
  for (const std::string& bytes : received) {
    PartReader part(secrets, archive);
    part.add(bytes.data(), bytes.size());
    readings.push_back(part.finish());
  }
  FinishUploadCheck(readings, archive, verdict);
}

}  // namespace qerlin::gateway
