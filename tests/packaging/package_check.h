// Reading a packaged document back: decrypt and join its parts, open the archive with libzip.
#pragma once

#include <cstdint>
#include <string>

#include "packaging/payload.h"
#include "support/jpk_generator.h"

namespace qerlin::test {

// The archive: every part decrypted with the session key and IV, joined in order.
std::string DecryptAndJoin(const PackagedDocument& document, const SessionCipher& cipher);

struct ZipEntryRead {
  int64_t entries = 0;
  std::string name;
  int32_t method = -1;
  uint16_t localFlags = 0;  // general-purpose flags of the local header
  std::string content;
};
// Opens the archive with consistency checks; fails the current test when it is not a valid ZIP.
ZipEntryRead ReadSingleEntry(const std::string& archive);

// A JPK_V7M(2) document of at least `bytes` bytes.
inline std::string MakeJpkXml(size_t bytes) { return VariedJpkDocument(bytes, kJpkV7m2); }

}  // namespace qerlin::test
