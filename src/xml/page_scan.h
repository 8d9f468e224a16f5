// Reading the web page at a document's namespace address for the references to its schema
// ("schemat.xsd") and stylesheet ("styl.xsl").
#pragma once

#include <string>
#include <string_view>

namespace qerlin::xml {

// After an initial "http://", every "//" collapsed to "/" in one pass; other addresses as they
// are.
std::string NormalizeUrl(std::string_view address);

// The reference a line of a page makes to a file ending in `extension` (".xsd" or ".xsl"): an
// absolute one (href="http://...) as it stands, a relative one (href="./...) glued to
// `pageAddress`; the text runs to the first `extension` in the line, trimmed. Empty when the
// line has no reference or the extension comes before it.
std::string ReferenceInLine(std::string_view line, std::string_view extension,
                            const std::string& pageAddress);

// The schema address the page at `pageAddress` names first (normalised) in `schemaAddress`.
// False for an empty address, without a connection, when the page does not answer with 200 or
// 202 (a line says so), on a failed read (its error as a line), and when no line names a
// schema (a line says so unless the cancel flag is set).
bool FindSchemaUrl(const std::string& pageAddress, std::string& schemaAddress);

// The discovery state of a transformation component.
struct PageReferences {
  std::string URLPath;  // the page (the document's namespace address); normalised by the read
  std::string xsl_URL;
  std::string xsd_URL;
  bool IsConnected = false;     // the page answered with 200 or 202
  bool ValidateInData = false;  // a schema is wanted too
};
// Reads the page at `refs.URLPath` and sets the stylesheet and schema addresses it names
// (`pageAddress` only names the page in messages). With `report`, a missing stylesheet (and,
// with ValidateInData, a missing schema) adds a line. True when the stylesheet address, and with
// ValidateInData also the schema address, is known.
bool FindStylesheetAndSchemaUrls(PageReferences& refs, const std::string& pageAddress, bool report);

}  // namespace qerlin::xml
