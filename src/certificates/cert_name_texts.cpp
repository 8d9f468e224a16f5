/*
 * Builds readable texts from certificate names with OpenSSL. NameText writes label-and-value lines
 * ending in CR LF, in a fixed order: fields found by NID, then attributes found by dotted
 * identifier, then one line for an alternative name. AttributeText converts a value to UTF-8 with
 * ASN1_STRING_to_UTF8, and falls back to reading its bytes as Latin-1; for a postal address it
 * tries a SEQUENCE OF DirectoryString decoder and then a byte filter. After a failed OpenSSL call
 * the error queue is cleared, so later calls do not find stale errors. IssuerName and
 * CertificateListName fall back from the common name to the organization.
 */
#include "certificates/cert_name_texts.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/handle.h"

namespace qerlin {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// Fields read from the name as parsed, each line only when its value is not empty.
struct ParsedField {
  int nid;
  const char* label;
};
// The array order is the order of the lines; NameField takes the first entry with the NID, so a
// repeated field gives one line.
constexpr ParsedField kParsedFields[] = {
    {NID_countryName, "Kraj = "},
    {NID_stateOrProvinceName, "Województwo = "},
    {NID_localityName, "Miasto = "},
    {NID_organizationName, "Organizacja = "},
    {NID_organizationalUnitName, "Jednostka organizacyjna = "},
    {NID_commonName, "Nazwa powszechna = "},
    {NID_pkcs9_emailAddress, "e-mail = "},
};

// Attributes read by their identifier, each line when the attribute holds at least one byte.
struct RawAttribute {
  const char* oid;
  const char* label;
  // Sends AttributeText down the postal-address path when the value does not convert as a plain
  // string.
  bool postalAddress = false;
};
// OBJ_txt2obj is called with no_name set, so these identifiers must stay in dotted numeric form.
constexpr RawAttribute kRawAttributes[] = {
    {"2.5.4.16", "Adres = ", true},
    {"2.5.4.1", "Pseudonim = "},  // this identifier, not the
                                  // pseudonym attribute 2.5.4.65
    {"2.5.4.42", "Imię = "},
    {"2.5.4.4", "Nazwisko = "},
    {"2.5.4.5", "Numer seryjny = "},
};
constexpr const char* kAlternativeNameLabel = "Alternatywna nazwa = ";

struct Asn1ObjectFree {
  void operator()(ASN1_OBJECT* object) const { ASN1_OBJECT_free(object); }
};

// One character per byte, read as Latin-1 (every byte is a character there).
std::string Latin1Text(std::string_view bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    // Bytes from 0x80 up become two-byte UTF-8: 0xE9 becomes C3 A9.
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

std::string_view Bytes(const ASN1_STRING* value) {
  // A view into the ASN1_STRING's own buffer, valid only while the string lives.
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
          static_cast<size_t>(ASN1_STRING_length(value))};
}

// A string of a string type as UTF-8; nullopt for other types or bytes that do not decode.
std::optional<std::string> DecodedString(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  // On success OpenSSL allocates the UTF-8 copy, which is freed after copying; a negative length
  // means the type or bytes did not convert.
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

// A postal address: the whole encoding of a SEQUENCE OF DirectoryString.
std::optional<std::string> DecodedPostalAddress(std::string_view encoding) {
  const auto* p = reinterpret_cast<const unsigned char*>(encoding.data());
  const unsigned char* const end = p + encoding.size();
  long length = 0;
  int tag = 0, xclass = 0;
  const int flags = ASN1_get_object(&p, &length, &tag, &xclass, static_cast<long>(encoding.size()));
  // The outer element must be a universal SEQUENCE (the 0x80 bit marks an OpenSSL parse error)
  // whose content ends exactly at the end of the input; trailing bytes reject it.
  if ((flags & 0x80) || tag != V_ASN1_SEQUENCE || xclass != V_ASN1_UNIVERSAL || p + length != end) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string text;
  // d2i advances p past each DirectoryString. One failing element rejects the whole address; lines
  // "a" and "b" give "a, b".
  while (p < end) {
    platform::Handle<ASN1_STRING, ASN1_STRING_free> line(
        d2i_DIRECTORYSTRING(nullptr, &p, static_cast<long>(end - p)));
    std::optional<std::string> decoded = line ? DecodedString(line.get()) : std::nullopt;
    if (!decoded) {
      ERR_clear_error();
      return std::nullopt;
    }
    if (!text.empty()) text += ", ";
    text += *decoded;
  }
  return text;
}

// An address read one character per byte: the pair 12, 15 becomes ", ", control characters
// go, and so do "0" and "#" in the first two places.
std::string CleanedAddress(std::string_view bytes) {
  std::string taken;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // Indexes count original bytes, so a control byte dropped at index 0 still uses up one of the
    // two leading places. For bytes "#0ab" the result is "ab".
    if (c == 12 && i + 1 < bytes.size() && bytes[i + 1] == 15) {
      taken += ", ";
      ++i;
      continue;
    }
    if (c < 32) continue;
    if (i < 2 && (c == '0' || c == '#')) continue;
    taken += static_cast<char>(c);
  }
  return Latin1Text(taken);
}

// What follows the last control character of bytes read one character per byte.
std::string AfterLastControl(std::string_view bytes) {
  std::string collected;
  for (unsigned char c : bytes) {
    // A control byte discards what was collected so far: "a", 0x01, "bc" gives "bc", and text
    // ending in a control byte gives "".
    if (c < 32) collected.clear();
    else collected += static_cast<char>(c);
  }
  return Latin1Text(collected);
}

std::string IpAddressText(const ASN1_OCTET_STRING* address) {
  const std::string_view bytes = Bytes(address);
  std::string text;
  // Four bytes give dotted decimal: C0 A8 00 01 gives 192.168.0.1.
  if (bytes.size() == 4) {
    for (size_t i = 0; i < 4; ++i) {
      if (i > 0) text += '.';
      text += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    return text;
  }
  // Sixteen bytes give eight hex groups without "::" shortening. Leading zeros are dropped, but
  // the last digit is kept, so group 0x0db8 prints "db8" and 0 prints "0". Other lengths fall back
  // to Latin-1.
  if (bytes.size() == 16) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < 16; i += 2) {
      if (i) text += ':';
      const unsigned group =
          (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
      bool leading = true;
      for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned digit = (group >> shift) & 0xF;
        if (leading && digit == 0 && shift) continue;
        leading = false;
        text += kHex[digit];
      }
    }
    return text;
  }
  return Latin1Text(bytes);
}

// The text of one alternative name.
std::string GeneralNameText(GENERAL_NAME* name) {
  int type = 0;
  void* value = GENERAL_NAME_get0_value(name, &type);
  switch (type) {
    case GEN_EMAIL:
    case GEN_DNS:
    case GEN_URI:
      return AttributeText(static_cast<const ASN1_STRING*>(value));
    case GEN_IPADD:
      return IpAddressText(static_cast<const ASN1_OCTET_STRING*>(value));
    // A directory name is represented by the value of its last entry; no entries gives "".
    case GEN_DIRNAME: {
      const auto* directory = static_cast<const X509_NAME*>(value);
      const int count = X509_NAME_entry_count(directory);
      if (count == 0) return {};
      return AttributeText(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(directory, count - 1)));
    }
    case GEN_RID: {
      char oid[128];
      const int length = OBJ_obj2txt(oid, sizeof oid, static_cast<const ASN1_OBJECT*>(value), 1);
      // OBJ_obj2txt returns the length of the full text even when it was cut short, so the length
      // is capped at what the buffer holds without its terminator.
      return length > 0 ? std::string(oid, std::min<size_t>(length, sizeof oid - 1)) : "";
    }
    case GEN_OTHERNAME: {
      const auto* other = static_cast<const OTHERNAME*>(value);
      // Only string-typed values are read through value.asn1_string; boolean, null and object
      // values, and strings that fail to convert, go on to the fallback below.
      if (other->value && other->value->type != V_ASN1_BOOLEAN &&
          other->value->type != V_ASN1_NULL && other->value->type != V_ASN1_OBJECT) {
        if (std::optional<std::string> text = DecodedString(other->value->value.asn1_string))
          return *text;
      }
      break;
    }
    default:
      break;
  }
  // Fallback for other name types and failed conversions: the whole name is DER-encoded into an
  // OpenSSL-allocated buffer, and the text after its last control byte is used.
  unsigned char* der = nullptr;
  const int length = i2d_GENERAL_NAME(name, &der);
  if (length <= 0) return {};
  std::string text = AfterLastControl(
      std::string_view(reinterpret_cast<const char*>(der), static_cast<size_t>(length)));
  OPENSSL_free(der);
  return text;
}

// The alternative name line's value: the last name of the extension.
std::string AlternativeNameText(const X509* certificate, int nid) {
  // Only the first extension with this NID is read.
  const int index = X509_get_ext_by_NID(certificate, nid, -1);
  if (index < 0) return {};
  X509_EXTENSION* extension = X509_get_ext(certificate, index);
  platform::Handle<GENERAL_NAMES, GENERAL_NAMES_free> names(
      static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(extension)));
  if (!names) {
    ERR_clear_error();
    const std::string text = AfterLastControl(Bytes(X509_EXTENSION_get_data(extension)));
    // An extension that does not decode is read from its raw bytes after the last control byte; a
    // result of exactly "0" counts as no name.
    return text == "0" ? "" : text;
  }
  const int count = sk_GENERAL_NAME_num(names.get());
  if (count == 0) return {};
  return GeneralNameText(sk_GENERAL_NAME_value(names.get(), count - 1));
}

const ASN1_STRING* FirstValue(const X509_NAME* name, const ASN1_OBJECT* object) {
  const int index = X509_NAME_get_index_by_OBJ(name, object, -1);
  if (index < 0) return nullptr;
  return X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
}

std::string NameText(const X509_NAME* name, const std::string& alternativeName) {
  std::string text;
  auto line = [&](const char* label, const std::string& value) {
    text += label;
    text += value;
    text += kCrLf;
  };
  for (const ParsedField& field : kParsedFields) {
    const std::string value = NameField(name, field.nid);
    if (!value.empty()) line(field.label, value);
  }
  for (const RawAttribute& attribute : kRawAttributes) {
    // The object is freed on every pass; an identifier OpenSSL cannot parse skips its line.
    std::unique_ptr<ASN1_OBJECT, Asn1ObjectFree> object(OBJ_txt2obj(attribute.oid, 1));
    const ASN1_STRING* value = object ? FirstValue(name, object.get()) : nullptr;
    // Unlike the parsed fields, the line is written whenever the value holds at least one byte,
    // whatever text it converts to.
    if (value == nullptr || ASN1_STRING_length(value) <= 0) continue;
    line(attribute.label, AttributeText(value, attribute.postalAddress));
  }
  if (!alternativeName.empty()) line(kAlternativeNameLabel, alternativeName);
  return text;
}

}  // namespace

// Null gives "". The order is: conversion as a string, then Latin-1 for ordinary attributes; for
// an address, the SEQUENCE decoder when the value is typed SEQUENCE, else the byte filter.
std::string AttributeText(const ASN1_STRING* value, bool postalAddress) {
  if (value == nullptr) return {};
  if (std::optional<std::string> text = DecodedString(value)) return *text;
  const std::string_view bytes = Bytes(value);
  if (!postalAddress) return Latin1Text(bytes);
  if (ASN1_STRING_type(value) == V_ASN1_SEQUENCE)
    if (std::optional<std::string> text = DecodedPostalAddress(bytes)) return *text;
  return CleanedAddress(bytes);
}

std::string NameField(const X509_NAME* name, int nid) {
  // The first entry with the NID, or "" when there is none.
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  return AttributeText(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

std::string SubjectText(const X509* certificate) {
  // The subject lines, followed by the last subject alternative name when there is one.
  return NameText(X509_get_subject_name(certificate),
                  AlternativeNameText(certificate, NID_subject_alt_name));
}

std::string IssuerText(const X509* certificate) {
  return NameText(X509_get_issuer_name(certificate),
                  AlternativeNameText(certificate, NID_issuer_alt_name));
}

std::string IssuerName(const X509* certificate) {
  const X509_NAME* issuer = X509_get_issuer_name(certificate);
  // The issuer's common name, else its organization, else "".
  std::string name = NameField(issuer, NID_commonName);
  if (name.empty()) name = NameField(issuer, NID_organizationName);
  return name;
}

std::string CertificateListName(const X509* certificate, const std::string& friendlyName) {
  // A non-empty friendly name wins; otherwise the subject's common name, then its organization.
  if (!friendlyName.empty()) return friendlyName;
  const X509_NAME* subject = X509_get_subject_name(certificate);
  std::string name = NameField(subject, NID_commonName);
  if (name.empty()) name = NameField(subject, NID_organizationName);
  return name;
}

}  // namespace qerlin
