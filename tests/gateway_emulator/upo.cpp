/*
 * Builds the acknowledgement as unsigned XML text: a ds:Signature root in the XML-DSig namespace
 * holds a ds:Object, which holds a Potwierdzenie element in the UPO namespace. Its children copy
 * fields of the verdict, and the caller's timestamp is written twice. KodUrzedu is the one
 * optional child: it is left out when the verdict has no tax-office code.
 */
#include "upo.h"

#include <libxml/tree.h>

#include "platform/crypto/crypto.h"
#include "platform/libraries/xml.h"

namespace qerlin::gateway {

namespace {

using platform::ToXml;

constexpr const char* kDsigNs = "http://www.w3.org/2000/09/xmldsig#";
constexpr const char* kUpoNs = "http://upo.schematy.mf.gov.pl/KD/2008/01/";

// Adds a child element whose content is `text`; xmlNewTextChild escapes markup characters, so
// verdict values go in as plain text.
void Add(xmlNode* parent, xmlNs* ns, const char* name, const std::string& text) {
  xmlNewTextChild(parent, ns, ToXml(name), ToXml(text));
}

}  // namespace

std::string MakeUpo(const UploadVerdict& verdict, const std::string& timestamp) {
  platform::XmlDocPtr doc(xmlNewDoc(ToXml("1.0")));
  xmlNode* signature = xmlNewNode(nullptr, ToXml("Signature"));
  xmlNs* ds = xmlNewNs(signature, ToXml(kDsigNs), nullptr);
  xmlSetNs(signature, ds);
  xmlDocSetRootElement(doc.get(), signature);
  xmlNode* object = xmlNewChild(signature, ds, ToXml("Object"), nullptr);
  // With a null namespace xmlNewChild would give Potwierdzenie its parent's ds namespace; the next
  // two lines declare the UPO namespace on it and move it there.
  xmlNode* receipt = xmlNewChild(object, nullptr, ToXml("Potwierdzenie"), nullptr);
  xmlNs* upo = xmlNewNs(receipt, ToXml(kUpoNs), nullptr);
  xmlSetNs(receipt, upo);
  xmlNewProp(receipt, ToXml("wersjaSchemy"), ToXml("7.0"));

  const std::string& taxOffice = verdict.taxOfficeCode;
  Add(receipt, upo, "NazwaPodmiotuPrzyjmujacego", "Ministerstwo Finansów (emulator bramki)");
  Add(receipt, upo, "NumerReferencyjny", verdict.referenceNumber);
  Add(receipt, upo, "SkrotDokumentu", verdict.declaredSha256);
  Add(receipt, upo, "SkrotZlozonejStruktury", verdict.documentSha256);
  Add(receipt, upo, "NazwaStrukturyLogicznej", verdict.documentFileName);
  xmlNode* formCode =
      xmlNewTextChild(receipt, upo, ToXml("KodFormularza"), ToXml(verdict.formCode));
  xmlNewProp(formCode, ToXml("kodSystemowy"), ToXml(verdict.systemCode));
  xmlNewProp(formCode, ToXml("wersjaSchemy"), ToXml(verdict.schemaVersion));
  // The receipt date and the time stamp both take the caller's timestamp unchanged.
  Add(receipt, upo, "DataWplyniecia", timestamp);
  Add(receipt, upo, "StempelCzasu", timestamp);
  if (!taxOffice.empty()) Add(receipt, upo, "KodUrzedu", taxOffice);

  xmlChar* text = nullptr;
  int size = 0;
  // Dumps the whole document, XML declaration included, as UTF-8 into a buffer libxml allocates;
  // `owner` frees it after the copy into the returned string.
  xmlDocDumpMemoryEnc(doc.get(), &text, &size, "UTF-8");
  platform::XmlCharPtr owner(text);
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}

}  // namespace qerlin::gateway
