// Whether a certificate is a qualified one.
#pragma once

#include <openssl/x509.h>

namespace qerlin {

// True when the certificate-policies extension is marked critical, or when an extension's
// identifier contains the bytes 06 01 05 05 07 01 03 (the qcStatements identifier
// 1.3.6.1.5.5.7.1.3 and those below it).
bool IsQualifiedCertificate(const X509* certificate);

}  // namespace qerlin
