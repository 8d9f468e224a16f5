/*
 * Builds the InitUpload header as a libxml2 tree and hands back that tree serialised and parsed
 * again, so the caller holds exactly what the posted bytes describe. BuildInitUpload checks its
 * input first, then drives HeaderWriter, whose root() must come before any other element because
 * it sets the namespace every later element takes. Counts and lengths pass through
 * detail::HeaderInt32 before they become text, and each libxml2 failure becomes std::runtime_error
 * through XmlFailure.
 */
#include "header/initupload.h"

#include <limits>
#include <stdexcept>

#include "platform/libraries/library_init.h"

namespace qerlin {

namespace detail {

// Accepts 0 to 2147483647; 2147483648, for example, throws std::overflow_error naming the field
// and the value. Taking uint64_t lets size_t counts be checked without narrowing them first.
int32_t HeaderInt32(uint64_t value, const char* field) {
  if (value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    throw std::overflow_error(std::string("InitUpload: ") + field + " " + std::to_string(value) +
                              " does not fit a 32-bit integer");
  return static_cast<int32_t>(value);
}

}  // namespace detail

namespace {

using platform::ToXml;

[[noreturn]] void XmlFailure(const char* what) {
  throw std::runtime_error(std::string("InitUpload: XML error (") + what + ")");
}

// Element builder over one document. Every element lands in the header's namespace, so the
// root's default declaration covers them all and none carries a prefix.
class HeaderWriter {
 public:
  explicit HeaderWriter(xmlDoc* doc) : doc_(doc) {}

  // Must run once, before element(): it declares a default namespace with no prefix on the root
  // and stores it in ns_, which every later element reuses.
  xmlNode* root(const char* name) {
    xmlNode* node = xmlNewDocNode(doc_, nullptr, ToXml(name), nullptr);
    if (node == nullptr) XmlFailure("root element");
    xmlDocSetRootElement(doc_, node);
    ns_ = xmlNewNs(node, ToXml(kInitUploadNamespace), nullptr);
    if (ns_ == nullptr) XmlFailure("namespace");
    xmlSetNs(node, ns_);
    return node;
  }

  xmlNode* element(xmlNode* parent, const char* name) {
    xmlNode* node = xmlNewDocNode(doc_, ns_, ToXml(name), nullptr);
    if (node == nullptr || xmlAddChild(parent, node) == nullptr) XmlFailure(name);
    return node;
  }

  // A text node holds its value unescaped; the serialiser escapes markup characters.
  xmlNode* textElement(xmlNode* parent, const char* name, const std::string& text) {
    xmlNode* node = element(parent, name);
    // An empty text leaves the element without children, so it is written as an empty element.
    if (text.empty()) return node;
    xmlNode* content = xmlNewDocText(doc_, ToXml(text));
    if (content == nullptr || xmlAddChild(node, content) == nullptr) XmlFailure(name);
    return node;
  }

  // xmlSetProp stores the value as plain text (unlike xmlNewDocProp, which parses entities).
  static void attribute(xmlNode* node, const char* name, const std::string& value) {
    if (xmlSetProp(node, ToXml(name), ToXml(value)) == nullptr) XmlFailure(name);
  }

 private:
  xmlDoc* doc_;
  xmlNs* ns_ = nullptr;
};

const char* DocumentTypeText(DocumentType type) {
  switch (type) {
    case DocumentType::sdt_JPK:
      return "JPK";
    case DocumentType::sdt_JPKAH:
      return "JPKAH";
  }
  throw std::invalid_argument("InitUpload: unknown document type");
}

void WriteFileSignature(HeaderWriter& w, xmlNode* list, const TSendData& part, size_t index) {
  xmlNode* signature = w.element(list, "FileSignature");
  // Ordinal numbers are 1-based, so the part at index 0 gets "1"; both this number and the part's
  // byte length must fit 32 bits.
  w.textElement(signature, "OrdinalNumber",
                std::to_string(detail::HeaderInt32(index + 1, "OrdinalNumber")));
  w.textElement(signature, "FileName", part.Filename);
  w.textElement(signature, "ContentLength",
                std::to_string(detail::HeaderInt32(part.Data.size(), "ContentLength")));
  xmlNode* hash = w.textElement(signature, "HashValue", part.HashValue);
  // Each part's hash is labelled MD5, while the whole document's hash below is labelled SHA-256;
  // the attributes only describe HashValue's text, which is written as given.
  HeaderWriter::attribute(hash, "algorithm", "MD5");
  HeaderWriter::attribute(hash, "encoding", "Base64");
}

// The header as the gateway will read it: its own bytes parsed again. What is signed is then
// exactly what is posted, and a text that XML cannot carry (a control character) fails here.
platform::XmlDocPtr Reloaded(xmlDoc& built) {
  const std::string bytes = SerializeHeader(built);
  // xmlReadMemory takes its length as int, so a serialisation longer than INT_MAX bytes is refused
  // before the cast.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) XmlFailure("size");
  // XML_PARSE_NONET stops the parse from fetching anything over the network, and the two quiet
  // flags stop libxml2 printing diagnostics; a failed parse shows only as a null document.
  platform::XmlDocPtr doc(xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                        "UTF-8",
                                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) XmlFailure("a text cannot be written as XML");
  return doc;
}

}  // namespace

platform::XmlDocPtr BuildInitUpload(const InitUploadInput& input) {
  // All input checks run before the library is touched or a document is allocated, so bad input
  // throws without leaving a partial tree.
  if (input.parts == nullptr) throw std::invalid_argument("InitUpload: no parts given");
  const TSendDataArray& parts = *input.parts;
  const int32_t filesNumber = detail::HeaderInt32(parts.size(), "filesNumber");
  const char* documentType = DocumentTypeText(input.docType);

  platform::EnsureLibrariesInitialised();
  platform::XmlDocPtr doc(xmlNewDoc(ToXml("1.0")));
  if (!doc) XmlFailure("document");
  doc->encoding = xmlStrdup(ToXml("UTF-8"));
  HeaderWriter w(doc.get());

  xmlNode* root = w.root("InitUpload");
  w.textElement(root, "DocumentType", documentType);
  w.textElement(root, "Version", kInitUploadVersion);

  xmlNode* key = w.textElement(root, "EncryptionKey", input.encryptedKey);
  HeaderWriter::attribute(key, "algorithm", "RSA");
  HeaderWriter::attribute(key, "mode", "ECB");
  HeaderWriter::attribute(key, "padding", "PKCS#1");
  HeaderWriter::attribute(key, "encoding", "Base64");

  // This Document's ContentLength is input.size printed as a 64-bit number; only the part fields
  // below go through HeaderInt32.
  xmlNode* document = w.element(w.element(root, "DocumentList"), "Document");
  xmlNode* formCode = w.textElement(document, "FormCode", input.formCode);
  HeaderWriter::attribute(formCode, "systemCode", input.systemCode);
  HeaderWriter::attribute(formCode, "schemaVersion", input.schemaVersion);
  w.textElement(document, "FileName", input.fileName);
  w.textElement(document, "ContentLength", std::to_string(input.size));
  xmlNode* hash = w.textElement(document, "HashValue", input.sha256);
  HeaderWriter::attribute(hash, "algorithm", "SHA-256");
  HeaderWriter::attribute(hash, "encoding", "Base64");

  xmlNode* list = w.element(document, "FileSignatureList");
  // filesNumber is the count checked at the top, so it equals the number of FileSignature elements
  // the loop below writes.
  HeaderWriter::attribute(list, "filesNumber", std::to_string(filesNumber));
  xmlNode* splitZip = w.element(w.element(list, "Packaging"), "SplitZip");
  HeaderWriter::attribute(splitZip, "type", "split");
  HeaderWriter::attribute(splitZip, "mode", "zip");
  xmlNode* aes = w.element(w.element(list, "Encryption"), "AES");
  HeaderWriter::attribute(aes, "size", "256");
  HeaderWriter::attribute(aes, "block", "16");
  HeaderWriter::attribute(aes, "mode", "CBC");
  HeaderWriter::attribute(aes, "padding", "PKCS#7");
  xmlNode* iv = w.textElement(aes, "IV", input.iv);
  HeaderWriter::attribute(iv, "bytes", "16");
  HeaderWriter::attribute(iv, "encoding", "Base64");
  for (size_t i = 0; i < parts.size(); ++i) WriteFileSignature(w, list, parts[i], i);

  // Without authorizing data the element is left out, not written empty.
  if (!input.authData.empty()) w.textElement(root, "AuthData", input.authData);
  return Reloaded(*doc);
}

std::string SerializeHeader(xmlDoc& doc) {
  xmlChar* bytes = nullptr;
  int size = 0;
  // Format 0 adds no indentation or line breaks, so elements follow one another directly after the
  // XML declaration.
  xmlDocDumpFormatMemoryEnc(&doc, &bytes, &size, "UTF-8", 0);
  // The buffer is taken into ownership before the check, so it is also released on the throwing
  // path.
  platform::XmlCharPtr owner(bytes);
  if (bytes == nullptr || size < 0) XmlFailure("serialisation");
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
}

}  // namespace qerlin
