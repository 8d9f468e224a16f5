/*
 * Judges whether a certificate is qualified from its extensions alone: either a critical
 * certificate-policies extension, or any extension whose identifier bytes contain
 * kQcStatementsTail.
 */
#include "certificates/qualified_certificate.h"

#include <openssl/objects.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace qerlin {

namespace {

constexpr std::array<uint8_t, 7> kQcStatementsTail = {0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x03};

bool HasQcStatementsIdentifier(const ASN1_OBJECT* object) {
  const uint8_t* data = OBJ_get0_data(object);
  const size_t length = OBJ_length(object);
  if (data == nullptr) return false;
  // std::search finds these bytes at any position in the identifier's content, not only at its
  // end.
  return std::search(data, data + length, kQcStatementsTail.begin(), kQcStatementsTail.end()) !=
         data + length;
}

}  // namespace

bool IsQualifiedCertificate(const X509* certificate) {
  // Only the first certificate-policies extension is checked; -1 means there is none.
  const int policies = X509_get_ext_by_NID(certificate, NID_certificate_policies, -1);
  if (policies >= 0 && X509_EXTENSION_get_critical(X509_get_ext(certificate, policies)) == 1)
    return true;
  for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
    if (HasQcStatementsIdentifier(X509_EXTENSION_get_object(X509_get_ext(certificate, i))))
      return true;
  }
  return false;
}

}  // namespace qerlin
