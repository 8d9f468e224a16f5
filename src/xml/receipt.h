// The receipt (UPO) as an HTML page. A receipt as the gateway delivers it is a Signature
// document that carries the Potwierdzenie element somewhere inside. The preparation finds that
// element and builds from it a flat receipt document in the upo: vocabulary: a header naming
// the form "JpkUPO" and the receipt's schema version, one upper-cased element per child of the
// receipt element, the taxpayer's full name read from the JPK file and the JPK file's name; the
// tax-office code is completed with the office's name from the official code list schema. The
// page comes from the receipt stylesheet of the Xsd folder, through the transformation
// component.
#pragma once

#include <string>
#include <vector>

namespace qerlin::xml {

// The namespace the receipt document's upo: prefix is bound to.
inline constexpr const char* kReceiptTemplateNamespace = "http://jpk.mf.gov.pl/wzor/2016/upo/";

// Reads the receipt from `UpoData`, or from the file `UpoFileName` when `UpoData` is empty, and
// builds the receipt document (UTF-8) in `ReceiptXML`. `PelnaNazwa`, when given, is used instead
// of the name read from the JPK file; `TaxOfficeSchema` is the code list schema's path (may be
// empty). True when `ReceiptXML` is not empty; `ErrText` holds HTML text for the reader. Needs
// the XML layer up.
bool PrepareUpoXML(const std::string& UpoFileName, const std::string& UpoData,
                   const std::string& JPKFileName, const std::string& PelnaNazwa,
                   const std::string& TaxOfficeSchema, std::string& ReceiptXML,
                   std::string& ErrText);

// Adds the full paths of the files under `Dir` (and its subfolders when `Recursive`) whose
// names match `Mask` (letter case ignored).
void FindFilesByMask(const std::string& Dir, const std::string& Mask, bool Recursive,
                     std::vector<std::string>* List);

// The path of the tax-office code list schema (KodyUrzedowSkarbowych_v*.xsd) under `Dir`, or
// empty. Among several the highest version wins: digit runs compare by their value.
std::string FindTaxOfficeSchema(const std::string& Dir);

// "( " + code + " ) " + the office's name as the schema documents it, or the code unchanged.
std::string GetTaxOfficeName(const std::string& Code, const std::string& SchemaPath);

// The HTML page (UTF-8) of a receipt given as UTF-8 text, for the JPK file `jpkFileName` (may be
// empty). Every expected failure is reported inside the page; an unexpected one throws. Not
// re-entrant: PrepareHTMLUPO serves its calls one after another.
std::string PrepareHTMLUPOPage(const std::string& upo, const std::string& jpkFileName);
// The export's body: the page as UTF-16 text in `page`; true also for a page that reports a
// failure. After an unexpected failure false with an empty text. The receipt is text in the
// locale's character set. Calls of several threads run one after another. Never throws; sets no
// last error.
bool PrepareHTMLUPO(const char* UPO, const char16_t* JPKFileName, std::u16string& page) noexcept;
// Frees the module-wide component of the receipt pages (the module's finalisation).
void FreeReceiptComponent();

}  // namespace qerlin::xml
