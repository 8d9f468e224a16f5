// One certificate of a certificate store as the stores hand it out: the certificate, the name
// its store keeps for it, and where its private key lies. Immutable and shared: a certificate
// handed to a caller stays usable whatever the store component selects or reloads afterwards.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto/crypto.h"

namespace qerlin {

class StoreCertificate {
 public:
  // Where the private key of a certificate lies.
  enum class KeySource {
    None,        // nowhere: the certificate alone
    Pkcs12File,  // inside the PKCS#12 file the certificate came from
    KeyFile,     // in the ".key" file beside the certificate file
  };

  StoreCertificate(platform::X509Ptr certificate, std::string friendlyName, KeySource keySource,
                   std::filesystem::path keyPath, platform::X509StackPtr companions);

  X509* certificate() const { return certificate_.get(); }
  // The name the store keeps for the certificate (a PKCS#12 friendlyName), or empty.
  const std::string& friendlyName() const { return friendlyName_; }
  bool hasPrivateKey() const { return keySource_ != KeySource::None; }
  // The other certificates of the same file (possible issuers), or null.
  STACK_OF(X509) * companions() const { return companions_.get(); }

  // The bytes that hold this certificate with its private key, read now: the PKCS#12 file as
  // it is, or this certificate in PEM followed by the key file. Empty, with the reason in
  // `problem`, when there is no key or its file cannot be read. The caller wipes the bytes.
  std::vector<uint8_t> ReadKeyContainer(std::string& problem) const;

 private:
  platform::X509Ptr certificate_;
  std::string friendlyName_;
  KeySource keySource_;
  std::filesystem::path keyPath_;
  platform::X509StackPtr companions_;
};

using StoreCertificateRef = std::shared_ptr<const StoreCertificate>;

// Whether a file name names a certificate file of a store (".pem .crt .cer .der .p12 .pfx", in
// any letter case).
bool IsCertificateFileName(const std::filesystem::path& path);

// The certificates of one store file, in file order. A PEM file gives every certificate in it
// and a DER file its one certificate, each with the ".key" file of the same base name as its
// key when that file exists. A PKCS#12 file gives the certificate that goes with its key (else
// its first), readable without a password: certificates stored in the clear or under the empty
// password; its key stays encrypted until it is used. A file that holds no readable certificate
// gives none.
std::vector<StoreCertificateRef> ReadCertificateFile(const std::filesystem::path& path);

}  // namespace qerlin
