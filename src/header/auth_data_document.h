// The authorizing-data document (DaneAutoryzujace): the values a person gives instead of a
// signature, written as a one-line XML document that the submission carries encrypted in its
// InitUpload header.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <string>
#include <vector>

#include "certificates/auth_data.h"

namespace qerlin {

// Namespace of the authority's signature definitions, bound to the prefix "podp".
inline constexpr const char* kPodpNamespace =
    "http://e-deklaracje.mf.gov.pl/Repozytorium/Definicje/Podpis/";

// The root element podp:DaneAutoryzujace of a document; each child element is made on its first
// write, so the writers must be called in the document's order.
class IXMLDaneAutoryzujace {
 public:
  explicit IXMLDaneAutoryzujace(xmlNode* root) : root_(root) {}

  std::string NIP() const { return Read("NIP"); }
  std::string PESEL() const { return Read("PESEL"); }
  std::string ImiePierwsze() const { return Read("ImiePierwsze"); }
  std::string Nazwisko() const { return Read("Nazwisko"); }
  std::string DataUrodzenia() const { return Read("DataUrodzenia"); }
  std::string Kwota() const { return Read("Kwota"); }

  void SetNIP(const std::string& value) { Write("NIP", value); }
  void SetPESEL(const std::string& value) { Write("PESEL", value); }
  void SetImiePierwsze(const std::string& value) { Write("ImiePierwsze", value); }
  void SetNazwisko(const std::string& value) { Write("Nazwisko", value); }
  void SetDataUrodzenia(const std::string& value) { Write("DataUrodzenia", value); }
  void SetKwota(const std::string& value) { Write("Kwota", value); }

 private:
  xmlNode* Child(const char* name) const;
  std::string Read(const char* name) const;
  void Write(const char* name, const std::string& value);

  xmlNode* root_;
};

// The document's root, made (with the "podp" namespace) when the document has none.
IXMLDaneAutoryzujace BindDaneAutoryzujace(xmlDoc* doc);

// The document for `data`: UTF-8, one line, no XML declaration, no byte-order mark.
std::vector<uint8_t> BuildDaneAutoryzujaceXML(const TAuthData& data);

// The document for MainCert's authorizing data, or empty bytes when the submission is in
// certificate mode (the name or index is not a negative integer, or the authorizing data are
// empty). Reads MainCert under EngineLock.
std::vector<uint8_t> GetDaneAutoryzujaceXML();

}  // namespace qerlin
