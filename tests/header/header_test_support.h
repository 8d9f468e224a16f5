// What the header tests share: realistic header inputs, a signing certificate under a test CA,
// and the checks the gateway makes (schema, signature with only X509 key data).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "certificates/key_data.h"
#include "header/initupload.h"
#include "platform/libraries/xml.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace qerlin::test {

inline constexpr char kInitUploadSchema[] = "jpk_vat_api/initupload.xsd";
inline constexpr char kInitUploadSample[] = "jpk_vat_api/initupload_jpk_v7m_v1-2e.xml";

// `count` encrypted parts of different lengths with their MD5s, named as the packager does.
TSendDataArray MakeParts(size_t count);

// An input with values of the gateway's lengths (2048-bit wrapped key, 16-byte IV, SHA-256).
InitUploadInput MakeInput(const TSendDataArray& parts, const std::string& authData = "");

struct SigningPki {
  TestCertificate ca;
  TestCertificate signer;
  IElXMLKeyInfoX509Data keyData;
};
SigningPki MakeSigningPki(const CertificateOptions& signerOptions = {});

// Key data over `signer`'s certificate and the given key (which may be null).
IElXMLKeyInfoX509Data KeyDataFor(const TestCertificate& signer, EVP_PKEY* key);

// A signed header's bytes (SignXML must succeed).
std::string SignedHeader(const SigningPki& pki, const InitUploadInput& input);

platform::XmlDocPtr ParseXml(const std::string& bytes);

// The header without its ds:Signature element, serialised again.
std::string WithoutSignature(const std::string& bytes);

// Schema errors of `bytes` against initupload.xsd (empty when valid).
std::string SchemaErrors(const std::string& bytes);

// Verification as the gateway does it: Id attributes registered, only X509 key data enabled,
// the certificate chained to `caPem`. Empty when the signature verifies, else the reason.
std::string VerifyInProcess(const std::string& bytes, const std::string& caPem);

// The same with the xmlsec1 command; nullopt when the command is not installed.
std::optional<std::string> VerifyWithCommand(const std::string& bytes, const std::string& caPem);

}  // namespace qerlin::test
