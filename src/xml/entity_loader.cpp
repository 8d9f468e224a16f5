/*
 * Decides, for each external resource libxml2 asks for, whether to open it and from where.
 * XmlEntityLoader reads the asking thread's policy. With no policy, local addresses go to the
 * loader saved by InstallXmlEntityLoader; OutsideDocument refuses everything, and any other policy
 * goes to LoadSchemaSource. LoadSchemaSource sends web addresses to LoadWebSource, which serves or
 * downloads schema files in the cache folder, refuses other schemes, and opens a local path only
 * when its canonical form lies inside the cache or read-only folder. libxml2 calls the loader as a
 * C function, and exceptions never leave it.
 */
#include "xml/entity_loader.h"

#include <libxml/globals.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/files/paths.h"
#include "platform/files/regular_file.h"
#include "platform/libraries/xml.h"
#include "platform/text/text.h"
#include "xml/html_text.h"
#include "xml/schema_cache.h"
#include "xml/work_scope.h"
#include "xml/xml_layer.h"

namespace qerlin::xml {

namespace {

namespace fs = std::filesystem;

// Saved by InstallXmlEntityLoader; while it is still null, the no-policy path loads nothing.
xmlExternalEntityLoader g_libraryLoader = nullptr;

// The longest last path segment that CacheNameOfUrl accepts as a cache file name.
constexpr size_t kMaxCacheNameLength = 200;

// Whether the address starts with a URL scheme ("name:" followed by "//") other than file.
bool HasForeignScheme(std::string_view address) {
  // Scheme characters follow the URI rule: a letter first, then letters, digits, '+', '-' or '.'.
  // "urn:a" is foreign, "file:/a" is not, and "/x:y" is not, since no letter comes first; an
  // address without ':' or starting with one is not foreign either.
  const size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = address[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!letter && !(i > 0 && other)) return false;
  }
  return !platform::EqualsIgnoreAsciiCase(address.substr(0, colon), "file");
}

// The cache folder of the loader: the buffer folder when set and present, else the private
// temporary folder.
std::string CacheFolder() {
  const std::string buffer = BufferDir();
  if (!buffer.empty() && platform::IsDirectory(buffer)) return buffer;
  return DefaultBufferDir();
}

xmlParserInputPtr OpenFile(const std::string& path, xmlParserCtxtPtr context) {
  return xmlNewInputFromFile(context, path.c_str());
}

bool IsSchemaName(const std::string& name) {
  // Needs more than the four characters of ".xsd", so a bare ".xsd" is no schema name.
  return name.size() > 4 && platform::EqualsIgnoreAsciiCase(name.substr(name.size() - 4), ".xsd");
}

xmlParserInputPtr LoadWebSource(const std::string& address, xmlParserCtxtPtr context) {
  const std::optional<std::string> name = CacheNameOfUrl(address);
  // The cache keeps schemas only: a stylesheet it held could later render a receipt.
  if (!name || !IsSchemaName(*name)) return nullptr;
  const std::string folder = CacheFolder();
  if (folder.empty()) return nullptr;
  // A copy already in the folder is used first, matched in any letter case, so a file is
  // downloaded only when none is there.
  if (auto cached = platform::FindFileIgnoringCase(folder, *name))
    return OpenFile(*cached, context);
  // After a download the file is looked up again in the same case-insensitive way; a failed
  // connection check or download loads nothing.
  if (!CheckInternetConnection() || !DownloadFile(address, folder + *name)) return nullptr;
  if (auto fetched = platform::FindFileIgnoringCase(folder, *name))
    return OpenFile(*fetched, context);
  return nullptr;
}

// A trailing delimiter is added to the canonical folder, so a sibling such as ".../cache2/x" is
// not taken to lie inside ".../cache". The test is a plain string prefix, so file must be
// canonical too.
bool Inside(const fs::path& file, const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return false;
  const std::string prefix = platform::AddPathDelimiter(root.string());
  return file.string().starts_with(prefix);
}

// The local file an address names (a path or a file: URL, as written or with its %-escapes
// decoded), found without regard to the letter case of its name, when it lies inside one of the
// allowed folders.
std::optional<std::string> AllowedLocalFile(const std::string& address) {
  std::string path = address;
  if (platform::StartsWithIgnoreAsciiCase(path, "file://localhost/")) {
    path.erase(0, 16);
  } else if (platform::StartsWithIgnoreAsciiCase(path, "file://")) {
    path.erase(0, 7);
  } else if (platform::StartsWithIgnoreAsciiCase(path, "file:")) {
    path.erase(0, 5);
  }
  std::vector<std::string> candidates{path};
  // Length 0 makes xmlURIUnescapeString decode the whole string; the decoded form is tried only
  // when it differs, so "a%20b.xsd" adds the candidate "a b.xsd".
  if (platform::XmlCharPtr decoded{
          reinterpret_cast<xmlChar*>(xmlURIUnescapeString(path.c_str(), 0, nullptr))}) {
    const std::string text = platform::FromXml(decoded.get());
    if (text != path) candidates.push_back(text);
  }
  const std::string folders[] = {CacheFolder(), ReadOnlyDir()};
  for (const std::string& candidate : candidates) {
    const fs::path given(candidate);
    if (!given.has_filename()) continue;
    const auto found =
        platform::FindFileIgnoringCase(given.parent_path().string(), given.filename().string());
    if (!found) continue;
    std::error_code ec;
    // Canonicalising resolves "..", symbolic links and the letter case that was found, so the
    // folder check is made on the real location.
    const fs::path real = fs::canonical(*found, ec);
    if (ec) continue;
    for (const std::string& folder : folders) {
      if (Inside(real, folder)) return real.string();
    }
  }
  return std::nullopt;
}

xmlParserInputPtr LoadSchemaSource(const std::string& address, xmlParserCtxtPtr context) {
  // Web addresses are handled before the scheme test, because http and https would otherwise count
  // as foreign schemes.
  if (IsWebAddress(address)) return LoadWebSource(address, context);
  if (HasForeignScheme(address)) return nullptr;
  if (auto file = AllowedLocalFile(address)) return OpenFile(*file, context);
  return nullptr;
}

}  // namespace

void InstallXmlEntityLoader() {
  g_libraryLoader = xmlGetExternalEntityLoader();
  xmlSetExternalEntityLoader(XmlEntityLoader);
}

extern "C" xmlParserInputPtr XmlEntityLoader(const char* url, const char* publicId,
                                             xmlParserCtxtPtr context) {
  if (url == nullptr) return nullptr;
  try {
    const EntityPolicy* policy = CurrentEntityPolicy();
    if (policy == nullptr) {
      // Code outside the layer still gets local files from libxml2's own loader, but never a
      // network or other-scheme address.
      if (IsWebAddress(url) || HasForeignScheme(url) || g_libraryLoader == nullptr) return nullptr;
      return g_libraryLoader(url, publicId, context);
    }
    if (*policy == EntityPolicy::OutsideDocument) return nullptr;
    return LoadSchemaSource(url, context);
  } catch (const std::exception& error) {
    // libxml2 calls this loader from C, so exceptions stop here. A std::exception becomes an error
    // line unless the work is cancelled, any other exception is dropped, and both cases load
    // nothing.
    if (!XmlCancelFlag()) AddXmlError(ErrorLine(error));
  } catch (...) {
  }
  return nullptr;
}

bool IsWebAddress(std::string_view address) {
  return platform::StartsWithIgnoreAsciiCase(address, "http://") ||
         platform::StartsWithIgnoreAsciiCase(address, "https://");
}

std::optional<std::string> CacheNameOfUrl(std::string_view address) {
  address = address.substr(0, address.find_first_of("?#"));
  // The path begins after the authority of an absolute address.
  if (const size_t scheme = address.find("://"); scheme != std::string_view::npos) {
    const size_t path = address.find('/', scheme + 3);
    if (path == std::string_view::npos) return std::nullopt;
    address.remove_prefix(path);
  }
  // Without any '/', rfind gives npos and npos + 1 wraps to 0, so a bare "b.xsd" is its own name.
  const std::string_view name = address.substr(address.rfind('/') + 1);
  if (name.empty() || name.front() == '.' || name.size() > kMaxCacheNameLength) return std::nullopt;
  for (char c : name) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    if (!safe) return std::nullopt;
  }
  return std::string(name);
}

}  // namespace qerlin::xml
