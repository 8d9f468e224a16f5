// A submission put together by hand for tests: a document zipped, split into parts, each part
// encrypted with AES-256-CBC, the session key wrapped for the gateway's certificate, and a
// minimal InitUpload header that the published schema accepts - signed with xmlsec's template
// API, or carrying encrypted authorizing data.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "packaging/types.h"
#include "support/test_pki.h"

namespace qerlin::gateway {

struct HandMadeSubmissionOptions {
  std::string document =
      R"(<?xml version="1.0" encoding="UTF-8"?><JPK><KodUrzedu>1471</KodUrzedu></JPK>)";
  std::string fileName = "jpk_v7m_test.xml";
  size_t partCount = 1;
  std::string documentType = "JPK";
  std::string formCode = "JPK_VAT";
  std::string systemCode = "JPK_V7M (1)";
  std::string schemaVersion = "1-2E";
  std::string gatewayCertificatePem;  // wraps the session key (the emulator's gateway-key.pem)
  const test::TestCertificate* signer = nullptr;  // signs the header
  std::string authData;         // when not empty: encrypted into AuthData (no signature)
  std::string archiveOverride;  // when not empty: these bytes are split in place of the ZIP
};

struct HandMadeSubmission {
  std::string header;  // UTF-8 bytes as posted
  TSendDataArray parts;
  std::array<uint8_t, 32> key{};
  std::array<uint8_t, 16> iv{};
  std::string zip;
};

HandMadeSubmission MakeHandMadeSubmission(const HandMadeSubmissionOptions& options);

// A ZIP archive with one entry, made with libzip in memory.
std::string ZipOneEntry(const std::string& entryName, const std::string& content);

// The header's bytes signed again (enveloped signature, RSA-SHA256, SHA-1 reference digest,
// Canonical XML 1.0, the signer's certificate in X509Data).
std::string SignHeader(const std::string& header, const test::TestCertificate& signer);

}  // namespace qerlin::gateway
