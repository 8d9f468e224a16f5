/*
 * Signs the header document with an enveloped XAdES signature. SigningKey checks the key first.
 * MakeTemplate then builds the ds:Signature with two references, one to the whole document through
 * the enveloped transform and one to the SignedProperties holding the signing time. MakeKeyInfo
 * builds KeyInfo separately. SignXML attaches the template to the root and registers the Id
 * attributes so the "#id" reference resolves. It then lets xmlsec compute the signature and
 * finally inserts KeyInfo after SignatureValue. Failures before the template joins the document
 * throw; later failures return false with a message.
 */
#include "header/header_signer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <xmlsec/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmltree.h>

#include <array>
#include <chrono>
#include <ctime>
#include <stdexcept>

#include "header/signature_layout.h"
#include "platform/crypto/crypto.h"
#include "platform/crypto/xmlsec.h"
#include "platform/libraries/xml.h"

namespace qerlin {

namespace {

using platform::ToXml;

using BignumPtr = platform::Handle<BIGNUM, BN_free>;

// Every set-up failure ends here, with the reason as the exception's message.
[[noreturn]] void Fail(const std::string& reason) { throw std::runtime_error(reason); }

void Require(bool ok, const char* what) {
  if (!ok) Fail(std::string("XML signature set-up failed (") + what + ")");
}

// One random suffix is shared by both Ids of a signature, so each signing gets its own pair.
std::string HexId() { return platform::RandomHex(16); }

// Seconds precision with a literal Z; the 20-character result fits the 32-byte buffer.
std::string SigningTimeUtc() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A distinguished name as RFC 2253 text, non-ASCII characters kept as UTF-8.
std::string NameText(const X509_NAME* name) {
  platform::BioPtr bio(BIO_new(BIO_s_mem()));
  Require(bio != nullptr, "BIO_new");
  // Clearing ASN1_STRFLGS_ESC_MSB stops bytes above 0x7F from being escaped, so UTF-8 characters
  // stay as they are.
  const unsigned long flags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
  Require(X509_NAME_print_ex(bio.get(), name, 0, flags) >= 0, "X509_NAME_print_ex");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // An empty name, or an empty BIO, gives an empty string.
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// The serial is written as a decimal integer, which is what X509SerialNumber holds.
std::string SerialText(const X509* certificate) {
  BignumPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr));
  Require(serial != nullptr, "serial number");
  char* decimal = BN_bn2dec(serial.get());
  Require(decimal != nullptr, "BN_bn2dec");
  std::string out(decimal);
  OPENSSL_free(decimal);
  return out;
}

// BN_bn2bin writes the minimal big-endian unsigned bytes, which are then Base64-encoded for
// Modulus and Exponent.
std::string BignumBase64(const EVP_PKEY* key, const char* param) {
  BIGNUM* raw = nullptr;
  // The parameter name serves as the failure text.
  Require(EVP_PKEY_get_bn_param(key, param, &raw) == 1, param);
  BignumPtr bn(raw);
  platform::Bytes bytes(static_cast<size_t>(BN_num_bytes(bn.get())));
  BN_bn2bin(bn.get(), bytes.data());
  return platform::Base64Encode(bytes);
}

// i2d_X509 is called twice: first to learn the size, then to write into the buffer.
std::string CertificateBase64(X509* certificate) {
  const int size = i2d_X509(certificate, nullptr);
  Require(size > 0, "i2d_X509");
  platform::Bytes der(static_cast<size_t>(size));
  unsigned char* out = der.data();
  i2d_X509(certificate, &out);
  return platform::Base64Encode(der);
}

// The signing key after the checks that a usable signature needs.
EVP_PKEY* SigningKey(const IElXMLKeyInfoX509Data& keyData) {
  // The checks run in order: key data and certificate, then private key, then RSA type, then that
  // the key matches the certificate. Each one throws with its own text.
  if (!keyData || keyData->certificate() == nullptr) Fail("Brak certyfikatu do podpisu.");
  EVP_PKEY* key = keyData->privateKey();
  if (key == nullptr) {
    // A store certificate whose key could not be opened says why.
    Fail(keyData->keyProblem().empty() ? "Brak klucza prywatnego certyfikatu."
                                       : keyData->keyProblem());
  }
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) Fail("Klucz certyfikatu nie jest kluczem RSA.");
  if (X509_check_private_key(keyData->certificate(), key) != 1) {
    // The mismatch would otherwise leave OpenSSL errors queued, and a later TakeOpenSslErrors
    // would report them.
    ERR_clear_error();
    Fail("Klucz prywatny nie pasuje do certyfikatu.");
  }
  return key;
}

// The text goes in as a text node, so libxml2 escapes it on output.
xmlNode* Child(xmlNode* parent, xmlNs* ns, const char* name, const std::string* text = nullptr) {
  xmlNode* node = xmlNewDocNode(parent->doc, ns, ToXml(name), nullptr);
  Require(node != nullptr && xmlAddChild(parent, node) != nullptr, name);
  if (text) {
    xmlNode* content = xmlNewDocText(parent->doc, ToXml(*text));
    Require(content != nullptr && xmlAddChild(node, content) != nullptr, name);
  }
  return node;
}

// KeyInfo: the RSA key value, then the certificate's issuer and serial, subject and bytes. It is
// not covered by the signature, so it joins the document after signing.
platform::XmlNodePtr MakeKeyInfo(xmlDoc& doc, xmlNs* ds, X509* certificate) {
  const EVP_PKEY* publicKey = X509_get0_pubkey(certificate);
  Require(publicKey != nullptr, "certificate key");
  const std::string modulus = BignumBase64(publicKey, OSSL_PKEY_PARAM_RSA_N);
  const std::string exponent = BignumBase64(publicKey, OSSL_PKEY_PARAM_RSA_E);
  const std::string issuer = NameText(X509_get_issuer_name(certificate));
  const std::string serial = SerialText(certificate);
  const std::string subject = NameText(X509_get_subject_name(certificate));
  const std::string der = CertificateBase64(certificate);

  // KeyInfo is owned here until it is released into the document; if signing fails it is freed
  // with this pointer.
  platform::XmlNodePtr keyInfo(xmlNewDocNode(&doc, ds, ToXml("KeyInfo"), nullptr));
  Require(keyInfo != nullptr, "KeyInfo");
  xmlNode* rsa = Child(Child(keyInfo.get(), ds, "KeyValue"), ds, "RSAKeyValue");
  Child(rsa, ds, "Modulus", &modulus);
  Child(rsa, ds, "Exponent", &exponent);
  xmlNode* x509 = Child(keyInfo.get(), ds, "X509Data");
  xmlNode* issuerSerial = Child(x509, ds, "X509IssuerSerial");
  Child(issuerSerial, ds, "X509IssuerName", &issuer);
  Child(issuerSerial, ds, "X509SerialNumber", &serial);
  Child(x509, ds, "X509SubjectName", &subject);
  Child(x509, ds, "X509Certificate", &der);
  return keyInfo;
}

struct SignatureIds {
  std::string signature;
  std::string signedProperties;
};

// The signature template: everything that is signed, laid out as it will be written.
platform::XmlNodePtr MakeTemplate(xmlDoc& doc, const SignatureIds& ids) {
  // Signature with Id ids.signature and prefix "ds": inclusive Canonical XML 1.0 and RSA-SHA256.
  platform::XmlNodePtr signature(
      xmlSecTmplSignatureCreateNsPref(&doc, xmlSecTransformInclC14NId, xmlSecTransformRsaSha256Id,
                                      ToXml(ids.signature), ToXml("ds")));
  Require(signature != nullptr, "Signature");

  // The empty URI with the enveloped transform covers the whole document minus this Signature.
  xmlNode* document = xmlSecTmplSignatureAddReference(signature.get(), xmlSecTransformSha1Id,
                                                      nullptr, ToXml(""), nullptr);
  Require(document != nullptr, "Reference");
  Require(xmlSecTmplReferenceAddTransform(document, xmlSecTransformEnvelopedId) != nullptr,
          "Transform");
  const std::string propertiesUri = "#" + ids.signedProperties;
  // This reference points at SignedProperties by Id and carries the XAdES SignedProperties type.
  Require(xmlSecTmplSignatureAddReference(signature.get(), xmlSecTransformSha1Id, nullptr,
                                          ToXml(propertiesUri),
                                          ToXml(kSignedPropertiesType)) != nullptr,
          "Reference");

  xmlNode* object = xmlSecTmplSignatureAddObject(signature.get(), nullptr, nullptr, nullptr);
  Require(object != nullptr, "Object");
  xmlNode* qualifying = Child(object, nullptr, "QualifyingProperties");
  // The xades namespace is declared on QualifyingProperties, whose Target points back at the
  // Signature's Id.
  xmlNs* xades = xmlNewNs(qualifying, ToXml(kXadesNamespace), ToXml("xades"));
  Require(xades != nullptr, "xades namespace");
  xmlSetNs(qualifying, xades);
  Require(xmlSetProp(qualifying, ToXml("Target"), ToXml("#" + ids.signature)) != nullptr, "Target");
  xmlNode* properties = Child(qualifying, xades, "SignedProperties");
  Require(xmlSetProp(properties, ToXml("Id"), ToXml(ids.signedProperties)) != nullptr, "Id");
  const std::string signingTime = SigningTimeUtc();
  Child(Child(properties, xades, "SignedSignatureProperties"), xades, "SigningTime", &signingTime);

  // Canonical XML keeps whitespace text, so any layout inside the signed parts has to happen
  // before signing; a later change would break the digests.
  LayOutSignatureElement(*signature, 1);
  return signature;
}

// Registers an Id attribute, so that "#id" references resolve to its element.
void RegisterId(xmlDoc& doc, xmlNode* element) {
  // Without a DTD the Id attribute is not known as an ID. xmlAddID makes "#id" resolvable, and a
  // missing element or empty attribute is passed over.
  xmlAttr* attribute = element ? xmlHasProp(element, ToXml("Id")) : nullptr;
  if (attribute == nullptr || attribute->children == nullptr) return;
  xmlAddID(nullptr, &doc, attribute->children->content, attribute);
}

xmlNode* FindSignedProperties(xmlNode* signature) {
  xmlNode* object = xmlSecFindChild(signature, xmlSecNodeObject, xmlSecDSigNs);
  xmlNode* qualifying =
      object ? xmlSecFindChild(object, ToXml("QualifyingProperties"), ToXml(kXadesNamespace))
             : nullptr;
  return qualifying ? xmlSecFindChild(qualifying, ToXml("SignedProperties"), ToXml(kXadesNamespace))
                    : nullptr;
}

}  // namespace

// type and method are ignored; every call produces the same signature.
bool SignXML(SignatureType /*type*/, SignatureMethod /*method*/, xmlDoc& doc,
             const IElXMLKeyInfoX509Data& keyData, std::string& errorText) {
  // Captures xmlsec's errors during signing, for the failure text.
  platform::XmlSecErrorCapture errors;
  EVP_PKEY* privateKey = SigningKey(keyData);
  xmlNode* root = xmlDocGetRootElement(&doc);
  if (root == nullptr) Fail("Brak dokumentu do podpisania.");

  const std::string suffix = HexId();
  const SignatureIds ids{"Signature-" + suffix, "SignedProperties-" + suffix};
  platform::XmlNodePtr signature = MakeTemplate(doc, ids);
  platform::XmlNodePtr keyInfo = MakeKeyInfo(doc, signature->ns, keyData->certificate());

  platform::XmlSecDSigCtxPtr context(xmlSecDSigCtxCreate(nullptr));
  Require(context != nullptr, "xmlSecDSigCtxCreate");
  // The context takes over the key made from the EVP key and frees it when the context is
  // destroyed.
  context->signKey = platform::XmlSecKeyFromEvp(privateKey).release();
  // Only the empty URI and same-document "#id" references are followed, and nothing is fetched
  // from outside.
  context->enabledReferenceUris = static_cast<xmlSecTransformUriType>(
      xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument);

  // From here on the document changes: failures are reported, not thrown.
  Require(xmlAddChild(root, signature.get()) != nullptr, "Signature");
  xmlNode* signatureNode = signature.release();  // the document owns it now
  // Ids are registered only after the Signature is attached, since they resolve within the
  // document.
  RegisterId(doc, signatureNode);
  RegisterId(doc, FindSignedProperties(signatureNode));

  // Both the return code and the context status must show success.
  const bool signedOk = xmlSecDSigCtxSign(context.get(), signatureNode) >= 0 &&
                        context->status == xmlSecDSigStatusSucceeded;
  // SignatureValue is the anchor that KeyInfo is inserted after.
  xmlNode* signatureValue = xmlSecFindChild(signatureNode, xmlSecNodeSignatureValue, xmlSecDSigNs);
  if (!signedOk || signatureValue == nullptr) {
    errorText = "Błąd podpisywania danych: (" +
                errors.text(platform::TakeOpenSslErrors("podpis nie powstał")) + ")";
    // Clears the queue so these errors do not show up in a later report.
    ERR_clear_error();
    return false;
  }

  xmlNode* keyInfoNode = keyInfo.get();
  // Placed right after SignatureValue and before Object, which is the order of ds:Signature's
  // children.
  xmlAddNextSibling(signatureValue, keyInfo.release());
  LayOutSignatureElement(*signatureValue, 2);
  LayOutSignatureElement(*keyInfoNode, 2);
  return true;
}

}  // namespace qerlin
