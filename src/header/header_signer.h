// The enveloped XAdES-BES signature of the InitUpload header.
#pragma once

#include <libxml/tree.h>

#include <string>

#include "certificates/key_data.h"
#include "packaging/types.h"

namespace qerlin {

inline constexpr char kXmlDSigNamespace[] = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr char kXadesNamespace[] = "http://uri.etsi.org/01903/v1.3.2#";
inline constexpr char kSignedPropertiesType[] = "http://uri.etsi.org/01903#SignedProperties";

// Signs the header in `doc` in place: a ds:Signature (RSA-SHA256 over Canonical XML 1.0, SHA-1
// references to the whole document and to the XAdES signed properties, whose only property is
// the signing time in UTC) becomes the last child of the root element; KeyInfo carries the
// certificate's key value and X509Data. Every header is signed this way: `type` and `method`
// are the session's parameters, which always ask for exactly this signature.
//
// Returns false with `errorText` "Błąd podpisywania danych: (" + reason + ")" when computing
// or writing the signature into the document fails (the document is then left half-signed and
// must be discarded). Throws std::runtime_error, with the bare reason as its message, when
// there is nothing usable to sign with (no key data, no certificate, no private key, a key
// that is not RSA or does not belong to the certificate) or the signature cannot be set up;
// the document is then untouched. Safe to call from several threads at once with the same
// key data.
bool SignXML(SignatureType type, SignatureMethod method, xmlDoc& doc,
             const IElXMLKeyInfoX509Data& keyData, std::string& errorText);

}  // namespace qerlin
