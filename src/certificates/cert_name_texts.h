// The texts that describe a certificate's subject and issuer: the labelled lines of the full
// texts, the short names, and the name a certificate is listed under. Every attribute value is
// decoded by its ASN.1 string type (UTF8String, BMPString, PrintableString, ...), so Polish
// letters come out right in subject and issuer alike.
#pragma once

#include <openssl/x509.h>

#include <string>

namespace qerlin {

// The labelled lines ("Kraj = PL" and so on, each ended by CR LF) of the subject, with the
// subject alternative name.
std::string SubjectText(const X509* certificate);
// The same of the issuer, with the issuer alternative name.
std::string IssuerText(const X509* certificate);

// The first value of the field `nid` of a name, decoded; empty when absent.
std::string NameField(const X509_NAME* name, int nid);
// The issuer's common name, or its organization when the common name is empty.
std::string IssuerName(const X509* certificate);

// The name a certificate is listed under: `friendlyName`, else the subject's common name, else
// the subject's organization.
std::string CertificateListName(const X509* certificate, const std::string& friendlyName);

// The value of an attribute as text, decoded by its ASN.1 type. A postal address (a sequence
// of strings) gives its strings joined by ", ". Bytes that do not decode are read one
// character per byte (Latin-1), and a postal address read that way loses its control
// characters, its leading "0" and "#" (the sequence's tag and length) and has each pair of
// characters 12, 15 turned into ", ".
std::string AttributeText(const ASN1_STRING* value, bool postalAddress = false);

}  // namespace qerlin
