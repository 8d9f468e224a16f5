// The InitUpload header: the document that tells the gateway what follows, how it was packed,
// split and encrypted, and that carries the wrapped session key, the hashes and, without a
// signature, the encrypted authorizing data.
#pragma once

#include <cstdint>
#include <string>

#include "packaging/types.h"
#include "platform/libraries/xml.h"

namespace qerlin {

// Namespace of every element of the header (the gateway's published schema).
inline constexpr char kInitUploadNamespace[] = "http://e-dokumenty.mf.gov.pl";
inline constexpr char kInitUploadVersion[] = "01.02.01.20160617";

struct InitUploadInput {
  std::string encryptedKey;  // Base64 of the RSA-wrapped session key
  std::string iv;            // Base64 of the 16 IV bytes
  std::string fileName;
  std::string systemCode, schemaVersion, formCode;
  std::string sha256;  // Base64
  DocumentType docType = DocumentType::sdt_JPK;
  int64_t size = 0;
  const TSendDataArray* parts = nullptr;
  std::string authData;  // Base64 of the encrypted authorizing data; empty in certificate mode
};

// The header for one document, elements one after another with no whitespace between them,
// as the gateway will parse it (the built tree is serialised and read back). Texts and
// attribute values are taken as they are (the XML layer escapes them). Throws when the XML
// layer fails (also for a text XML cannot carry, such as a control character), when `parts`
// is null, or when the part count or a part's length does not fit the header's 32-bit fields.
platform::XmlDocPtr BuildInitUpload(const InitUploadInput& input);

// The header's bytes as they are posted: UTF-8 with the XML declaration, exactly as the tree
// stands (no re-indentation, no canonicalisation).
std::string SerializeHeader(xmlDoc& doc);

namespace detail {
// `value` as a 32-bit field of the header; throws std::overflow_error when it does not fit.
int32_t HeaderInt32(uint64_t value, const char* field);
}  // namespace detail

}  // namespace qerlin
