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
std::atomic<size_t> g_downloadLimitForTesting{0};

constexpr std::string_view kStylesheetDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string TwoDigits(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", value % 100);
  return text;
}

// A link is no regular file here: a link in a folder of schemas is never followed.
bool IsRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

bool CopyBytes(int from, int to) {
  char block[64 * 1024];
  for (;;) {
    const ssize_t count = read(from, block, sizeof block);
    if (count == 0) return true;
    if (count < 0) return false;
    for (ssize_t done = 0; done < count;) {
      const ssize_t written = write(to, block + done, static_cast<size_t>(count - done));
      if (written <= 0) return false;
      done += written;
    }
  }
}

}  // namespace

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
  const size_t delimiter = name.find_last_of("/\\:");
  if (dot != std::string_view::npos && (delimiter == std::string_view::npos || dot > delimiter))
    name = name.substr(0, dot);
  return std::string(name) + std::string(extension);
}

std::string VersionPart(std::string_view version) {
  if (version.empty()) return "_v0-0";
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
  if (!midnight) text += ' ';
  return text + "_tmp";
}

CacheNames MakeCacheNames(const std::string& formCode, std::string& systemCode,
                          std::string& version, const platform::LocalDateTime& now) {
  if (systemCode.empty()) systemCode = TemporarySystemCode(now);
  version = VersionPart(version);
  CacheNames names;
  names.stylesheet = ChangeFileExt(NormalizeCacheName(systemCode + version), ".xsl");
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

std::optional<std::string> FindFileIgnoringCase(const std::string& folder,
                                                const std::string& name) {
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  const std::string base = platform::AddPathDelimiter(folder);
  if (IsRegularFile(base + name)) return base + name;
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (platform::EqualsIgnoreAsciiCase(entry, name) && IsRegularFile(it->path()))
      return base + entry;
  }
  return std::nullopt;
}

std::optional<std::string> LocateSchema(const std::string& schemaName,
                                        const std::string& secondName) {
  const std::string buffer = BufferDir();
  if (buffer.empty()) return std::nullopt;
  const std::string prefix(kSuppliedSchemaPrefix);
  const std::string names[] = {schemaName, secondName, prefix + schemaName, prefix + secondName};
  for (const std::string& name : names) {
    if (auto found = FindFileIgnoringCase(buffer, name))
      return fs::path(*found).filename().string();
  }
  const std::string readOnly = ReadOnlyDir();
  if (!platform::IsDirectory(readOnly)) return std::nullopt;
  for (const std::string& name : names) {
    const auto found = FindFileIgnoringCase(readOnly, name);
    if (!found) continue;
    const std::string fileName = fs::path(*found).filename().string();
    if (CopyRegularFile(*found, buffer + fileName, false)) return fileName;
  }
  return std::nullopt;
}

bool CopyRegularFile(const std::string& from, const std::string& to, bool replace) {
  const FdCloser in{open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  struct stat source {};
  if (in.fd < 0 || fstat(in.fd, &source) != 0 || !S_ISREG(source.st_mode)) return false;
  std::string folder = fs::path(to).parent_path().string();
  if (folder.empty()) folder.push_back('.');
  try {
    // Written beside the target and moved into place: a link at the target is replaced, never
    // written through.
    platform::TempFile part = platform::CreateTempFile(folder, ".copy-");
    const timespec times[2] = {source.st_atim, source.st_mtim};
    if (!CopyBytes(in.fd, part.fd()) || futimens(part.fd(), times) != 0) return false;
    if (replace) {
      part.keepAs(to);
      return true;
    }
    // A hard link fails when the name is taken, whatever it names; the part goes with its owner.
    return link(part.path().c_str(), to.c_str()) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

size_t DownloadLimit() {
  const size_t forTesting = g_downloadLimitForTesting;
  return forTesting > 0 ? forTesting : kDownloadLimit;
}

void SetDownloadLimitForTesting(size_t bytes) { g_downloadLimitForTesting = bytes; }

bool DownloadFile(const std::string& address, const std::string& fileName) {
  if (!CheckInternetConnection()) {
    AddXmlError("Brak aktywnego połączenia z internetem.<br>Nie można pobrać wymaganego pliku " +
                HtmlEscape(address) + "!<br>");
    return false;
  }
  const std::shared_ptr<platform::TMainIdHTTP> http = XmlHTTP();
  if (!http) throw std::runtime_error("The XML layer has no HTTP client");
  return DownloadFileWith(*http, &XmlCancelFlag(), address, fileName);
}

bool DownloadFileWith(platform::TMainIdHTTP& http, const std::atomic<bool>* cancel,
                      const std::string& address, const std::string& fileName) {
  const fs::path target(fileName);
  const std::string parent = target.parent_path().string();
  const std::string folder = parent.empty() ? std::string(".") : parent;
  platform::TempFile part = platform::CreateTempFile(folder, ".download-");
  const platform::TMainIdHTTP::Response response = http.Get(address, cancel, DownloadLimit());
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
    if (!out) throw std::runtime_error("Cannot write " + part.path());
  }
  part.keepAs(fileName);
  return true;
}

bool CheckStylesheetFile(const std::string& fileName) {
  if (!IsRegularFile(fileName)) return false;
  std::ifstream in(fileName, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find(kStylesheetDeclaration) != std::string::npos &&
      text.find("xsl:stylesheet") != std::string::npos)
    return true;
  AddXmlError("Nieprawidłowy format arkusza xsl.<br>");
  std::error_code ignored;
  fs::remove(fileName, ignored);
  return false;
}

}  // namespace qerlin::xml
