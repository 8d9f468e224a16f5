/*
 * Builds the names under which a document's stylesheet and schemas are cached, finds a schema in
 * the buffer folder or copies it there from the read-only folder, and downloads missing files into
 * the cache. Names come from MakeCacheNames and feed LocateSchema; when that finds nothing,
 * DownloadFile can fetch the file, with its body capped by DownloadLimit. Problems meant for the
 * reader become HTML lines in the XML layer's error list, while broken requests or writes throw.
 */
#include "xml/schema_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "platform/files/paths.h"
#include "platform/files/regular_file.h"
#include "platform/system_facts.h"
#include "platform/text/text.h"
#include "xml/html_text.h"
#include "xml/xml_layer.h"

namespace qerlin::xml {

namespace {

namespace fs = std::filesystem;

// Schemas, stylesheets and the pages that list them are small; the largest official schema is
// well below a megabyte.
constexpr size_t kDownloadLimit = size_t{16} * 1024 * 1024;
// Nonzero only after a test replaced the limit; DownloadLimit reads it once per call.
std::atomic<size_t> g_replacedDownloadLimit{0};

constexpr std::string_view kStylesheetDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Taking value % 100 keeps the field at two digits, so 123 gives "23".
std::string TwoDigits(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", value % 100);
  return text;
}

}  // namespace

// The ends lose every character up to ' ', but inside only the space itself is dropped, so " A/B
// v1 " becomes "A-Bv1".
std::string NormalizeCacheName(std::string_view name) {
  while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
  while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
  std::string out;
  for (char c : name) {
    if (c == ' ') continue;
    out += (c == '/' || c == '\\') ? '-' : c;
  }
  return out;
}

std::string ChangeFileExt(std::string_view name, std::string_view extension) {
  const size_t dot = name.rfind('.');
  // A dot before the last separator belongs to a folder, so "dir.x/name" with ".xsd" gives
  // "dir.x/name.xsd", while "a.b.xsl" gives "a.b.xsd".
  const size_t delimiter = name.find_last_of("/\\:");
  if (dot != std::string_view::npos && (delimiter == std::string_view::npos || dot > delimiter))
    name = name.substr(0, dot);
  return std::string(name) + std::string(extension);
}

std::string VersionPart(std::string_view version) {
  if (version.empty()) return "_v0-0";
  // A 'v' anywhere in the version counts, so "1-0" gives "_v1-0" and "v2" gives "_v2".
  std::string part(version.find('v') != std::string_view::npos ? "_" : "_v");
  part += version;
  return part;
}

std::string TemporarySystemCode(const platform::LocalDateTime& now) {
  const bool midnight = now.hour == 0 && now.minute == 0 && now.second == 0 && now.millisecond == 0;
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02u-%02u", now.year, now.month, now.day);
  std::string text =
      std::string(date) + " " + TwoDigits(now.hour) + TwoDigits(now.minute) + TwoDigits(now.second);
  // At 09:05:07 the time reads "090507 _tmp"; the blank is left out only at exactly 00:00:00.000.
  if (!midnight) text += ' ';
  return text + "_tmp";
}

CacheNames MakeCacheNames(const std::string& formCode, std::string& systemCode,
                          std::string& version, const platform::LocalDateTime& now) {
  // The argument is rewritten so the caller goes on with the same code the names were built from.
  if (systemCode.empty()) systemCode = TemporarySystemCode(now);
  version = VersionPart(version);
  CacheNames names;
  names.stylesheet = ChangeFileExt(NormalizeCacheName(systemCode + version), ".xsl");
  // Derived from the stylesheet name, so the two differ only in their extension.
  names.schema = ChangeFileExt(names.stylesheet, ".xsd");
  names.secondSchema = formCode.empty()
                           ? names.schema
                           : ChangeFileExt(NormalizeCacheName(formCode + version), ".xsd");
  return names;
}

CacheNames MakeCacheNames(const std::string& formCode, std::string& systemCode,
                          std::string& version) {
  return MakeCacheNames(formCode, systemCode, version,
                        platform::LocalTimeOf(std::chrono::system_clock::now()));
}

std::optional<std::string> LocateSchema(const std::string& schemaName,
                                        const std::string& secondName) {
  const std::string buffer = BufferDir();
  // Without a buffer folder there is no place to copy to, so no folder is searched.
  if (buffer.empty()) return std::nullopt;
  const std::string prefix(kSuppliedSchemaPrefix);
  const std::string names[] = {schemaName, secondName, prefix + schemaName, prefix + secondName};
  for (const std::string& name : names) {
    // The match ignores letter case, so the returned name may differ in case from the one asked
    // for.
    if (auto found = platform::FindFileIgnoringCase(buffer, name))
      return fs::path(*found).filename().string();
  }
  const std::string readOnly = ReadOnlyDir();
  if (!platform::IsDirectory(readOnly)) return std::nullopt;
  for (const std::string& name : names) {
    const auto found = platform::FindFileIgnoringCase(readOnly, name);
    if (!found) continue;
    const std::string fileName = fs::path(*found).filename().string();
    // A failed copy moves on to the next name instead of ending the search.
    if (platform::CopyRegularFile(*found, buffer + fileName, false)) return fileName;
  }
  return std::nullopt;
}

size_t DownloadLimit() {
  const size_t forTesting = g_replacedDownloadLimit;
  return forTesting > 0 ? forTesting : kDownloadLimit;
}

#ifdef QERLINUI_TEST_HOOKS
void SetDownloadLimitForTesting(size_t bytes) { g_replacedDownloadLimit = bytes; }
#endif  // QERLINUI_TEST_HOOKS

bool DownloadFile(const std::string& address, const std::string& fileName) {
  if (!CheckInternetConnection()) {
    AddXmlError("Brak aktywnego połączenia z internetem.<br>Nie można pobrać wymaganego pliku " +
                HtmlEscape(address) + "!<br>");
    return false;
  }
  const std::shared_ptr<platform::TMainIdHTTP> http = XmlHTTP();
  // A missing client throws instead of adding a line to the error list.
  if (!http) throw std::runtime_error("The XML layer has no HTTP client");
  return DownloadFileWith(*http, &XmlCancelFlag(), address, fileName);
}

bool DownloadFileWith(platform::TMainIdHTTP& http, const std::atomic<bool>* cancel,
                      const std::string& address, const std::string& fileName) {
  const fs::path target(fileName);
  const std::string parent = target.parent_path().string();
  // The temporary file lies in the target's own folder, so keepAs only renames; a bare file name
  // means the current folder.
  const std::string folder = parent.empty() ? std::string(".") : parent;
  platform::TempFile part = platform::CreateTempFile(folder, ".download-");
  const platform::TMainIdHTTP::Response response = http.Get(address, cancel, DownloadLimit());
  // Status 202 is checked first because it gets its own message.
  if (response.status == 202) {
    AddXmlError("Błąd pobierania pliku: " + HtmlEscape(address) + "<br>");
    return false;
  }
  if (response.status != 200) {
    AddXmlError("Błąd połączenia z adresem: " + HtmlEscape(address) + "<br>");
    return false;
  }
  {
    std::ofstream out(part.path(), std::ios::binary | std::ios::trunc);
    out.write(response.body.data(), static_cast<std::streamsize>(response.body.size()));
    out.close();
    // Checking after close also catches a write that failed only on the final flush.
    if (!out) throw std::runtime_error("Cannot write " + part.path());
  }
  // The target name changes only after the whole body was written.
  part.keepAs(fileName);
  return true;
}

bool CheckStylesheetFile(const std::string& fileName) {
  if (!platform::IsRegularFileItself(fileName)) return false;
  std::ifstream in(fileName, std::ios::binary);
  // The whole file is read; a declaration with single quotes or any other spelling fails the
  // check.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find(kStylesheetDeclaration) != std::string::npos &&
      text.find("xsl:stylesheet") != std::string::npos)
    return true;
  AddXmlError("Nieprawidłowy format arkusza xsl.<br>");
  std::error_code ignored;
  // Removal errors are ignored, and the result is false either way.
  fs::remove(fileName, ignored);
  return false;
}

}  // namespace qerlin::xml
