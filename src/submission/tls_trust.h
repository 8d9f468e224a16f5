// Trust of the TLS connections to the gateway and to the storage service: the certificate
// files that the host adds, and whether the system certificate stores count too.
#pragma once

#include <string>
#include <vector>

namespace qerlin {

enum class TrustKind { Storage = 0, Gateway = 1 };

// Adds a trusted certificate file (SetCertFile with "HTTPSCERT" or "MFCERT"). A file that does
// not exist or cannot be read is ignored. The file is read now.
void AddTrustedCertFile(TrustKind kind, const std::string& path);
// Makes connections of the kind trust the system certificate stores too (for good).
void SetUseSystemCertificates(TrustKind kind);

// What the host has given so far: the contents of the added files, in order, and the flag.
std::vector<std::string> TrustedCertFileContents(TrustKind kind);
bool UseSystemCertificates(TrustKind kind);

// Drops the added files, the flags and any trusted store built from them (FinalizeDLL).
void ResetTlsTrust();

}  // namespace qerlin
