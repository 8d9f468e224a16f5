// Where the ZIP writer puts the archive: random-access writes, as a seekable file would take
// them (the writer comes back to complete the entry's header once the data is written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace qerlin {

class ArchiveOutput {
 public:
  virtual ~ArchiveOutput() = default;
  // Writes `count` bytes at `offset`, which lies at or before the current end.
  virtual void write(int64_t offset, const uint8_t* data, size_t count) = 0;
};

// A failure while the archive was being made (its text goes after "Kompresowanie: ").
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure while a part was being encrypted or its copy written (after "SymCrypto.Encrypt: ").
class EncryptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qerlin
