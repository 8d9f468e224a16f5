/*
 * Test helpers that turn a packaged document back into its archive and open it. DecryptAndJoin
 * decrypts each part on its own with the session key and IV and appends the results in order, so
 * every part must be a whole ciphertext. ReadSingleEntry opens the result with libzip under
 * consistency checks, reads its single entry whole, and fails the running test when the archive
 * cannot be opened.
 */
#include "package_check.h"

#include <gtest/gtest.h>
#include <zip.h>

#include "platform/crypto/crypto.h"
#include "support/aes_decrypt.h"

namespace qerlin::test {

std::string DecryptAndJoin(const PackagedDocument& document, const SessionCipher& cipher) {
  std::string archive;
  for (const TSendData& part : document.parts) {
    platform::Bytes plain = Aes256CbcDecrypt(cipher.key, cipher.iv, part.Data);
    archive.append(plain.begin(), plain.end());
  }
  return archive;
}

ZipEntryRead ReadSingleEntry(const std::string& archive) {
  ZipEntryRead read;
  if (archive.size() >= 8) {
    // Offset 6 of the first local header holds its general-purpose flags, little-endian; they are
    // read from the raw bytes so tests can check the deflate level bits.
    read.localFlags = static_cast<uint16_t>(static_cast<uint8_t>(archive[6]) |
                                            static_cast<uint8_t>(archive[7]) << 8);
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (zip == nullptr) {
    ADD_FAILURE() << "not a valid ZIP archive: " << zip_error_strerror(&error);
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    return read;
  }
  zip_error_fini(&error);
  read.entries = zip_get_num_entries(zip, 0);
  zip_stat_t st;
  if (read.entries == 1 && zip_stat_index(zip, 0, 0, &st) == 0) {
    read.name = st.name;
    read.method = st.comp_method;
    if (zip_file_t* file = zip_fopen_index(zip, 0, 0)) {
      read.content.resize(st.size);
      // An empty entry is not read at all; any count other than the stored size fails the
      // expectation.
      zip_int64_t n = read.content.empty() ? 0 : zip_fread(file, read.content.data(), st.size);
      EXPECT_EQ(n, static_cast<zip_int64_t>(st.size)) << "entry not read whole (CRC?)";
      zip_fclose(file);
    } else {
      ADD_FAILURE() << "entry cannot be opened: " << zip_strerror(zip);
    }
  }
  zip_discard(zip);
  return read;
}

}  // namespace qerlin::test
