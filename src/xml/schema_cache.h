// The cache of schemas and stylesheets: the names a document's schema and stylesheet are kept
// under, lookups in the buffer and read-only folders (without regard to letter case), downloads
// into the cache, and the check of a stylesheet file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/download_client.h"
#include "platform/text/local_time.h"

namespace qerlin::xml {

// ---- Cache names ----

// Trimmed, every '/' and '\' turned into '-', every blank removed.
std::string NormalizeCacheName(std::string_view name);
// The name with its extension replaced (the text from the last '.' after the last '/', '\' or
// ':'), or `extension` appended when it has none.
std::string ChangeFileExt(std::string_view name, std::string_view extension);
// "_" + the version, with "v" before it when it holds no "v"; "_v0-0" for an empty version.
std::string VersionPart(std::string_view version);
// The stand-in for a missing system code: the local date and time as "yyyy-MM-dd hhnnss", a
// blank (none at exactly midnight), "_tmp".
std::string TemporarySystemCode(const platform::LocalDateTime& now);

struct CacheNames {
  std::string stylesheet;    // system code + version part, normalised, ".xsl"
  std::string schema;        // the stylesheet name with ".xsd"
  std::string secondSchema;  // form code + version part, normalised, ".xsd" (or the schema name)
};
// The names of a document's stylesheet and schemas. Rewrites its arguments as later steps use
// them: an empty `systemCode` becomes TemporarySystemCode(now), and `version` becomes its
// version part.
CacheNames MakeCacheNames(const std::string& formCode, std::string& systemCode,
                          std::string& version, const platform::LocalDateTime& now);
CacheNames MakeCacheNames(const std::string& formCode, std::string& systemCode,
                          std::string& version);

// The prefix of the supplied variants of a schema name.
inline constexpr std::string_view kSuppliedSchemaPrefix = "Schemat_";

// ---- Lookups ----

// Looks for a schema under `schemaName`, `secondName`, "Schemat_" + `schemaName` and "Schemat_" +
// `secondName`, in that order, first in the buffer folder, then in the read-only folder; a file
// found there is copied into the buffer folder (never over a file that exists) and counts only
// when the copy succeeded. The name under which the schema now lies in the buffer folder, or
// nullopt.
std::optional<std::string> LocateSchema(const std::string& schemaName,
                                        const std::string& secondName);

// ---- Downloads ----

// GET of `address` through the layer's HTTP client into the file `fileName`: true only for
// status 200. The body goes to a temporary name beside the file and is renamed into place, so
// the file either appears whole or not at all (an earlier file of that name is replaced only
// by a whole new one). Without a connection: the line "Brak aktywnego połączenia z internetem.
// <br>Nie można pobrać wymaganego pliku <address>!<br>" and false; status 202: "Błąd pobierania
// pliku: <address><br>"; another status: "Błąd połączenia z adresem: <address><br>". Throws when
// the request fails (no answer, a redirect somewhere other than http or https, an answer above
// the download limit, cancelled by the cancel flag) or the file cannot be written; nothing is
// left behind then.
bool DownloadFile(const std::string& address, const std::string& fileName);
// The same through another client (a thread's own), ended early by `cancel`; the caller has
// checked the connection.
bool DownloadFileWith(platform::TMainIdHTTP& http, const std::atomic<bool>* cancel,
                      const std::string& address, const std::string& fileName);

// Largest body a download or page read accepts.
size_t DownloadLimit();
#ifdef QERLINUI_TEST_HOOKS
// For tests: another limit (0 gives the usual one back).
void SetDownloadLimitForTesting(size_t bytes);
#endif  // QERLINUI_TEST_HOOKS

// ---- Stylesheet check ----

// False when the file does not exist. A file that lacks the exact declaration
// <?xml version="1.0" encoding="UTF-8"?> or the text "xsl:stylesheet" adds "Nieprawidłowy
// format arkusza xsl.<br>" and is deleted.
bool CheckStylesheetFile(const std::string& fileName);

}  // namespace qerlin::xml
