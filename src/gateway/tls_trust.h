// Trust of the TLS connections to the gateway and to the storage service: the certificate
// files that the host adds, and whether the system certificate stores count too.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/net/tls_verify.h"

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

// The trusted certificates of the kind, built on the first call and kept: the added files, or
// without any the embedded resource ("HTTPCERT" for storage, "MFcsfp" for the gateway) unless
// the system stores are asked for (then none); a build without the resource trusts the
// system stores instead. Files added and flags set later do not change it.
std::shared_ptr<const platform::TrustedCertificates> TrustedStore(TrustKind kind);
// The same certificates joined by the system certificate stores.
std::shared_ptr<const platform::TrustedCertificates> TrustedStoreWithSystem(TrustKind kind);

// Drops the added files, the flags and any trusted store built from them (FinalizeDLL).
void ResetTlsTrust();

}  // namespace qerlin
