// Certificate stores made by the tests under their temporary folder: a user root and a machine
// root, each with store folders the test fills with certificates made at test time.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "certificates/cert_store.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace qerlin::test {

inline CertificateOptions Named(const std::string& commonName) {
  CertificateOptions options;
  options.commonName = commonName;
  return options;
}

inline CertificateOptions CaNamed(const std::string& commonName) {
  CertificateOptions options = Named(commonName);
  options.isCa = true;
  options.notAfterOffset = std::chrono::hours(24 * 3650);
  return options;
}

class CertStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path userRoot() const { return dir_.path() / "user"; }
  std::filesystem::path machineRoot() const { return dir_.path() / "machine"; }

  // The roots of the test: the user's, and the machine's only when `withMachine`.
  CertStoreRoots roots(bool withMachine = false) const {
    return {userRoot(), withMachine ? machineRoot() : std::filesystem::path()};
  }

  // Writes `bytes` as `file` of store folder `store` under `root` (the user's by default).
  std::filesystem::path Put(const std::string& store, const std::string& file,
                            const std::vector<uint8_t>& bytes) {
    return Put(userRoot(), store, file, bytes);
  }
  std::filesystem::path Put(const std::string& store, const std::string& file,
                            const std::string& text) {
    return Put(userRoot(), store, file, std::vector<uint8_t>(text.begin(), text.end()));
  }
  static std::filesystem::path Put(const std::filesystem::path& root, const std::string& store,
                                   const std::string& file, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(root / store);
    WriteBytes(root / store / file, bytes);
    return root / store / file;
  }
  void MakeStore(const std::string& store) {
    std::filesystem::create_directories(userRoot() / store);
  }

  TempDir dir_;
};

}  // namespace qerlin::test
