// The one external-entity loader of the process. libxml2 asks it for every external entity,
// DTD, schema import or include and stylesheet import; what it gives depends on the policy of
// the asking thread's XmlWorkScope:
// - outside documents: nothing;
// - schemas and stylesheets: an address that begins with http:// or https:// is served from
//   the cache folder under its last path segment (without query or fragment, and only when
//   that name is made of letters, digits, '.', '_' and '-', does not begin with '.' and ends
//   in ".xsd": the cache keeps schemas only); a name missing there is downloaded once through
//   the layer's HTTP client. A local file is
//   opened only when it lies inside the cache folder or the read-only folder. Any other
//   address loads nothing;
// - no policy (code outside the XML layer): local files through libxml2's own loader, network
//   addresses nothing.
// No address ever reaches libxml2's own network code, which would bypass the proxy and the
// client. The cache folder is the buffer folder when it is set and exists, else the private
// temporary folder.
#pragma once

#include <libxml/parser.h>

#include <optional>
#include <string>
#include <string_view>

namespace qerlin::xml {

// Installs the loader; keeps libxml2's own one for code outside the layer. Called once, by
// EnsureXmlLibraries.
void InstallXmlEntityLoader();

extern "C" xmlParserInputPtr XmlEntityLoader(const char* url, const char* publicId,
                                             xmlParserCtxtPtr context);

// Whether the address begins with http:// or https:// (scheme in any letter case).
bool IsWebAddress(std::string_view address);
// The name under which a web address is cached: its last path segment without query or
// fragment; nullopt when that is empty, begins with '.' or holds any other character than
// letters, digits, '.', '_' and '-'.
std::optional<std::string> CacheNameOfUrl(std::string_view address);

}  // namespace qerlin::xml
