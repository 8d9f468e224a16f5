// The checks the emulator makes of an upload, as the gateway would: the InitUpload header when
// it is posted, the parts when the upload is finished.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/libraries/xml.h"

struct _xmlSecKeysMngr;

namespace qerlin::gateway {

// One part as the header declares it and as the storage received it.
struct PartRecord {
  std::string fileName;
  int64_t declaredLength = 0;
  std::string declaredMd5;  // Base64
  std::string blobName;
  bool received = false;
  int64_t receivedLength = 0;
  bool md5Matches = false;
};

// What the emulator found out about one upload; tests read it by reference number.
struct UploadVerdict {
  std::string referenceNumber;
  std::string validateQualifiedSignature;  // the query value of InitUploadSigned; empty when absent

  // The header
  bool schemaChecked = false;  // false when the emulator has no schema
  bool schemaValid = false;
  std::string schemaErrors;
  std::string documentType;
  std::string formCode, systemCode, schemaVersion;
  std::string documentFileName;
  int64_t declaredSize = 0;
  std::string declaredSha256;  // Base64
  bool keyUnwrapped = false;
  bool isSigned = false;
  bool signatureVerified = false;        // the signature is valid for the certificate it carries
  bool signatureCoversDocument = false;  // a reference with URI "" and the enveloped transform
  std::string signerSubject;
  std::string signatureError;
  bool hasAuthData = false;
  bool authDataValid = false;  // decrypts to a DaneAutoryzujace document
  std::string authDataXml;
  std::vector<PartRecord> parts;

  // The parts (after FinishUpload)
  bool finished = false;
  bool partsDecrypted = false;
  bool zipValid = false;
  std::string zipEntryName;
  bool sizeMatches = false;
  bool sha256Matches = false;
  std::string documentXml;     // the document when it is at most 16 MiB; else empty
  std::string documentSha256;  // Base64, of what the archive held
  int64_t documentSize = 0;
  std::string taxOfficeCode;  // KodUrzedu near the document's beginning; empty when none

  // The outcome the status reports once processing ends: 200, or a refusal code.
  int statusCode = 0;
  std::string description;
  std::vector<std::string> problems;

  bool accepted() const { return statusCode == 200; }
};

// A refusal of the header at InitUploadSigned (answered 400).
struct HeaderRefusal {
  int code = 0;
  std::string message;
  std::vector<std::string> errors;
};

// What the checks keep of an accepted header for the rest of the upload.
struct HeaderSecrets {
  std::array<uint8_t, 32> key{};
  std::array<uint8_t, 16> iv{};
};

class HeaderChecker {
 public:
  // `schemaFile`: initupload.xsd; empty or missing: headers are not checked against a schema.
  HeaderChecker(const std::filesystem::path& schemaFile, EVP_PKEY* gatewayKey);
  ~HeaderChecker();
  HeaderChecker(const HeaderChecker&) = delete;
  HeaderChecker& operator=(const HeaderChecker&) = delete;

  bool hasSchema() const { return schema_ != nullptr; }

  // Checks a posted header. Fills `verdict` with what it found; a refusal when the gateway
  // would refuse the header at once.
  std::optional<HeaderRefusal> check(const std::string& header, UploadVerdict& verdict,
                                     HeaderSecrets& secrets) const;

 private:
  xmlSchemaPtr schema_ = nullptr;
  EVP_PKEY* gatewayKey_;
  // The keys manager of the signature checks, made at the first one: making one loads the
  // system's trusted certificates (a folder walk), which is no work for every request. Checks
  // take turns with it.
  mutable std::mutex verifying_;
  mutable _xmlSecKeysMngr* keys_ = nullptr;
};

// Checks the received parts of a finished upload (MD5, decryption, the ZIP and its one entry)
// and sets the outcome in `verdict`. `received[i]` holds part i's bytes.
void CheckParts(const std::vector<std::string>& received, const HeaderSecrets& secrets,
                UploadVerdict& verdict);

}  // namespace qerlin::gateway
