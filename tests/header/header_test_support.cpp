/*
 * Builds realistic InitUpload inputs and a signing certificate under a test CA, signs headers with
 * SignXML, and checks the results the way the gateway does: against initupload.xsd with libxml2,
 * by xmlsec verification in process, and by the xmlsec1 command when one is configured at build
 * time. MakeParts feeds MakeInput, which only points at the parts array, so that array must
 * outlive the input. MakeSigningPki feeds SignedHeader. ParseXml is the common way back from bytes
 * to a tree and initialises the libraries first, so each check can run without prior setup.
 */
#include "header_test_support.h"

#include <openssl/err.h>
#include <xmlsec/app.h>
#include <xmlsec/crypto.h>
#include <xmlsec/xmltree.h>

#include <cstdlib>
#include <mutex>

#include "header/header_signer.h"
#include "platform/crypto/crypto.h"
#include "platform/crypto/xmlsec.h"
#include "platform/libraries/library_init.h"

namespace qerlin::test {

TSendDataArray MakeParts(size_t count) {
  TSendDataArray parts(count);
  for (size_t i = 0; i < count; ++i) {
    // Names are zero-padded to three digits: index 0 gives JPK_VAT_2024_06.zip.001.aes and index
    // 11 gives JPK_VAT_2024_06.zip.012.aes.
    parts[i].Filename = "JPK_VAT_2024_06.zip." +
                        std::string(3 - std::to_string(i + 1).size(), '0') + std::to_string(i + 1) +
                        ".aes";
    // Part i holds 1000 + 16·i bytes, each equal to i, so lengths and MD5s differ between parts:
    // part 0 is 1000 bytes and part 2 is 1032.
    parts[i].Data.assign(1000 + 16 * i, static_cast<uint8_t>(i));
    parts[i].HashValue = platform::Base64Encode(platform::Md5Of(parts[i].Data));
  }
  return parts;
}

InitUploadInput MakeInput(const TSendDataArray& parts, const std::string& authData) {
  // Random values of the gateway's lengths (256 bytes is one 2048-bit RSA block); the header needs
  // only their Base64 form, not meaningful contents.
  platform::Bytes wrappedKey(256), iv(16);
  platform::RandomBytes(wrappedKey);
  platform::RandomBytes(iv);
  InitUploadInput input;
  input.encryptedKey = platform::Base64Encode(wrappedKey);
  input.iv = platform::Base64Encode(iv);
  input.fileName = "JPK_VAT_2024_06.xml";
  input.systemCode = "JPK_V7M (2)";
  input.schemaVersion = "1-0E";
  input.formCode = "JPK_VAT";
  input.sha256 = platform::Base64Encode(platform::Sha256Of(platform::AsBytes("document")));
  input.size = 123456;
  // Stores a pointer, not a copy: `parts` must stay alive as long as the returned input is used.
  input.parts = &parts;
  input.authData = authData;
  return input;
}

IElXMLKeyInfoX509Data KeyDataFor(const TestCertificate& signer, EVP_PKEY* key) {
  // X509_dup and the extra key reference give the key data its own ownership, so the
  // TestCertificate keeps its own copies; a null key stays null.
  platform::X509Ptr certificate(X509_dup(signer.certificate.get()));
  if (key) EVP_PKEY_up_ref(key);
  return std::make_shared<X509KeyData>(std::move(certificate), platform::EvpPkeyPtr(key));
}

SigningPki MakeSigningPki(const CertificateOptions& signerOptions) {
  SigningPki pki;
  pki.ca = MakeCa();
  pki.signer = IssueCertificate(signerOptions, &pki.ca);
  pki.keyData = KeyDataFor(pki.signer, pki.signer.key.get());
  return pki;
}

std::string SignedHeader(const SigningPki& pki, const InitUploadInput& input) {
  platform::XmlDocPtr doc = BuildInitUpload(input);
  std::string error;
  // Enveloped signing adds the signature inside doc, so serialisation must come after it; a
  // failure becomes an exception carrying SignXML's message.
  if (!SignXML(SignatureType::stEnveloped, SignatureMethod::smSHA256, *doc, pki.keyData, error))
    throw std::runtime_error(error);
  return SerializeHeader(*doc);
}

platform::XmlDocPtr ParseXml(const std::string& bytes) {
  platform::EnsureLibrariesInitialised();
  // XML_PARSE_NONET stops the parser from fetching external resources over the network while it
  // reads test bytes.
  platform::XmlDocPtr doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                        nullptr, XML_PARSE_NONET));
  if (!doc) throw std::runtime_error("not well-formed XML");
  return doc;
}

std::string WithoutSignature(const std::string& bytes) {
  platform::XmlDocPtr doc = ParseXml(bytes);
  xmlNode* root = xmlDocGetRootElement(doc.get());
  // Only a ds:Signature that is a direct child of the root is removed; without one, the document
  // is serialised again unchanged.
  xmlNode* signature =
      xmlSecFindChild(root, xmlSecNodeSignature, platform::ToXml(kXmlDSigNamespace));
  if (signature) {
    xmlUnlinkNode(signature);
    xmlFreeNode(signature);
  }
  return SerializeHeader(*doc);
}

namespace {

// libxml2 error callback: formats each message into a 1024-byte buffer, truncating longer ones,
// and appends it to the std::string given as context, so messages accumulate.
void CollectSchemaError(void* context, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  *static_cast<std::string*>(context) += buffer;
}

}  // namespace

std::string SchemaErrors(const std::string& bytes) {
  const std::string path = (SharedDataDir() / kInitUploadSchema).string();
  std::string errors;
  platform::XmlSchemaParserCtxtPtr parser(xmlSchemaNewParserCtxt(path.c_str()));
  // Schema parsing errors and warnings both go into `errors`, so a schema that fails to load
  // reports why.
  xmlSchemaSetParserErrors(parser.get(), CollectSchemaError, CollectSchemaError, &errors);
  platform::XmlSchemaPtr schema(xmlSchemaParse(parser.get()));
  if (!schema) return "schema not loaded: " + errors;
  platform::XmlSchemaValidCtxtPtr validator(xmlSchemaNewValidCtxt(schema.get()));
  xmlSchemaSetValidErrors(validator.get(), CollectSchemaError, CollectSchemaError, &errors);
  platform::XmlDocPtr doc = ParseXml(bytes);
  const int result = xmlSchemaValidateDoc(validator.get(), doc.get());
  // A nonzero result with no message still yields a non-empty string, so callers testing for
  // emptiness see the failure.
  if (result != 0 && errors.empty()) errors = "invalid (" + std::to_string(result) + ")";
  return errors;
}

std::string VerifyInProcess(const std::string& bytes, const std::string& caPem) {
  platform::XmlSecErrorCapture errors;
  platform::XmlDocPtr doc = ParseXml(bytes);
  xmlNode* root = xmlDocGetRootElement(doc.get());
  static const xmlChar* kIds[] = {platform::ToXml("Id"), nullptr};
  // Registers Id attributes as XML IDs so the signature's same-document references by Id can be
  // resolved.
  xmlSecAddIDs(doc.get(), root, kIds);
  xmlNode* signature =
      xmlSecFindChild(root, xmlSecNodeSignature, platform::ToXml(kXmlDSigNamespace));
  if (signature == nullptr) return "no signature";

  platform::XmlSecKeysMngrPtr manager(xmlSecKeysMngrCreate());
  if (!manager || xmlSecCryptoAppDefaultKeysMngrInit(manager.get()) < 0) return "keys manager";
  if (xmlSecCryptoAppKeysMngrCertLoadMemory(manager.get(),
                                            reinterpret_cast<const xmlSecByte*>(caPem.data()),
                                            static_cast<xmlSecSize>(caPem.size()),
                                            xmlSecKeyDataFormatPem, xmlSecKeyDataTypeTrusted) < 0)
    return "trusted certificate not loaded";
  platform::XmlSecDSigCtxPtr context(xmlSecDSigCtxCreate(manager.get()));
  // Only X509 key data stays enabled, so the verifying key must come from the certificate in
  // KeyInfo and chain to the trusted CA.
  xmlSecPtrListEmpty(&context->keyInfoReadCtx.enabledKeyData);
  xmlSecPtrListAdd(&context->keyInfoReadCtx.enabledKeyData,
                   const_cast<void*>(static_cast<const void*>(xmlSecKeyDataX509Id)));
  const int result = xmlSecDSigCtxVerify(context.get(), signature);
  // Clears OpenSSL's per-thread error queue so errors left by this verification do not surface in
  // later calls on the thread.
  ERR_clear_error();
  // Negative means verification could not run; a non-negative result with a failed status means it
  // ran and the signature did not match.
  if (result < 0) return errors.text("verification error");
  if (context->status != xmlSecDSigStatusSucceeded) return "signature does not match";
  return "";
}

std::optional<std::string> VerifyWithCommand(const std::string& bytes, const std::string& caPem) {
#ifndef QERLINUI_XMLSEC1_COMMAND
  (void)bytes;
  (void)caPem;
  return std::nullopt;
#else
  TempDir dir;
  WriteFile(dir.path() / "header.xml", bytes);
  WriteFile(dir.path() / "ca.pem", caPem);
  // Each path is single-quoted for the shell; --id-attr registers Id on XAdES SignedProperties;
  // all output goes to out.txt so a failure can report its text.
  const std::string command =
      std::string("'") + QERLINUI_XMLSEC1_COMMAND +
      "' --verify --enabled-key-data x509 --trusted-pem '" + (dir.path() / "ca.pem").string() +
      "' --id-attr:Id '" + kXadesNamespace + ":SignedProperties' '" +
      (dir.path() / "header.xml").string() + "' >'" + (dir.path() / "out.txt").string() + "' 2>&1";
  const int status = std::system(command.c_str());
  if (status == 0) return std::string();
  const std::string output = ReadFile(dir.path() / "out.txt");
  // A nonzero exit with no output still gives a reason, so a failure is never mistaken for the
  // empty success string.
  return output.empty() ? "xmlsec1 failed" : output;
#endif
}

}  // namespace qerlin::test
