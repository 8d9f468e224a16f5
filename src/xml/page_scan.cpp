/*
 * Finds the schema and stylesheet a document's namespace page links to. The page is fetched
 * through the XML layer's HTTP client, its body is turned into UTF-8 text and split into lines,
 * and each line is searched by ReferenceInLine for an href ending in the wanted extension.
 * Addresses are passed through NormalizeUrl both before the request and after a match. Failures
 * become HTML lines in the layer's error list, and a set cancel flag suppresses the missing-file
 * lines.
 */
#include "xml/page_scan.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/net/download_client.h"
#include "platform/text/text.h"
#include "xml/html_text.h"
#include "xml/schema_cache.h"
#include "xml/xml_layer.h"

namespace qerlin::xml {

namespace {

constexpr std::string_view kHttpMarker = "href=\"http://";
constexpr std::string_view kRelativeMarker = "href=\"./";
constexpr std::string_view kSchemaMarker = ".xsd";
constexpr std::string_view kStylesheetMarker = ".xsl";
constexpr std::string_view kHttpPrefix = "http://";

std::string Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return std::string(text);
}

std::string LinesMissing(const std::string& page, const char* file) {
  return "Pod adresem: " + HtmlEscape(page) + "<br>" + "nie odnalazłem wymaganego pliku \"" + file +
         "\".<br>";
}

// The page as text: UTF-8 (a byte-order mark dropped), UTF-16 with a byte-order mark
// converted; any other bytes as they are (the markers are ASCII).
std::string PageText(const std::string& body) {
  // UTF-16 pairs are assembled by byte order: FF FE 41 00 gives unit 0x0041, "A". An odd trailing
  // byte is dropped because the loop needs i + 1 < size.
  if (body.starts_with("\xEF\xBB\xBF")) return body.substr(3);
  const bool little = body.starts_with("\xFF\xFE");
  if (!little && !body.starts_with("\xFE\xFF")) return body;
  std::u16string units;
  for (size_t i = 2; i + 1 < body.size(); i += 2) {
    const auto low = static_cast<unsigned char>(body[little ? i : i + 1]);
    const auto high = static_cast<unsigned char>(body[little ? i + 1 : i]);
    units += static_cast<char16_t>(low | (high << 8));
  }
  return platform::Utf16ToUtf8(units);
}

platform::TMainIdHTTP::Response ReadPage(const std::string& address) {
  const std::shared_ptr<platform::TMainIdHTTP> http = XmlHTTP();
  if (!http) throw std::runtime_error("The XML layer has no HTTP client");
  // The request can be ended early by the layer's cancel flag, and its size is capped by the
  // download limit.
  return http->Get(address, &XmlCancelFlag(), DownloadLimit());
}

// A 202 answer is read like a 200.
bool Answered(long status) { return status == 200 || status == 202; }

}  // namespace

std::string NormalizeUrl(std::string_view address) {
  if (!address.starts_with(kHttpPrefix)) return std::string(address);
  std::string_view rest = address.substr(kHttpPrefix.size());
  std::string out(kHttpPrefix);
  for (size_t i = 0; i < rest.size(); ++i) {
    out += rest[i];
    if (rest[i] == '/' && i + 1 < rest.size() && rest[i + 1] == '/') ++i;
  }
  return out;
}

std::string ReferenceInLine(std::string_view line, std::string_view extension,
                            const std::string& pageAddress) {
  const size_t http = line.find(kHttpMarker);
  const size_t relative = line.find(kRelativeMarker);
  const size_t ext = line.find(extension);
  if ((http == std::string_view::npos && relative == std::string_view::npos) ||
      ext == std::string_view::npos)
    return {};
  const size_t end = ext + extension.size();
  if (http != std::string_view::npos) {
    const size_t start = http + 6;  // the http:// after href="
    // If the extension's first occurrence ends before the reference starts, the result is empty.
    return end > start ? Trim(line.substr(start, end - start)) : std::string();
  }
  const size_t start = relative + kRelativeMarker.size();
  return end > start ? Trim(pageAddress + std::string(line.substr(start, end - start)))
                     : std::string();
}

bool FindSchemaUrl(const std::string& pageAddress, std::string& schemaAddress) {
  schemaAddress.clear();
  // Without a connection no error line is added.
  if (pageAddress.empty() || !CheckInternetConnection()) return false;
  const std::string page = NormalizeUrl(pageAddress);
  try {
    const platform::TMainIdHTTP::Response response = ReadPage(page);
    if (!Answered(response.status)) {
      AddXmlError("Błąd połączenia z adresem: " + HtmlEscape(page) + "<br>");
    } else if (!XmlWorkCancelled()) {
      for (const std::string& line : platform::SplitLines(PageText(response.body))) {
        const std::string found = ReferenceInLine(line, kSchemaMarker, page);
        if (found.empty()) continue;
        schemaAddress = NormalizeUrl(found);
        break;
      }
    }
  } catch (const std::exception& error) {
    AddXmlError(ErrorLine(error));
  }
  // A page that did not answer adds this line after the connection line, so the report has two
  // lines.
  if (schemaAddress.empty() && !XmlWorkCancelled())
    AddXmlError(LinesMissing(pageAddress, "schemat.xsd"));
  return !schemaAddress.empty();
}

bool FindStylesheetAndSchemaUrls(PageReferences& refs, const std::string& pageAddress,
                                 bool report) {
  if (pageAddress.empty() || !CheckInternetConnection()) return false;
  refs.URLPath = NormalizeUrl(refs.URLPath);
  try {
    const platform::TMainIdHTTP::Response response = ReadPage(refs.URLPath);
    refs.IsConnected = Answered(response.status);
    if (!refs.IsConnected) {
      AddXmlError("Błąd połączenia z adresem: " + HtmlEscape(refs.URLPath) + "<br>");
      return false;
    }
    if (!XmlWorkCancelled()) {
      for (const std::string& line : platform::SplitLines(PageText(response.body))) {
        // A line that contains ".xsd" is never searched for a stylesheet. Until both addresses are
        // known, a later schema line replaces an earlier one.
        if (line.find(kSchemaMarker) != std::string::npos) {
          if (std::string found = ReferenceInLine(line, kSchemaMarker, refs.URLPath);
              !found.empty())
            refs.xsd_URL = std::move(found);
        } else if (std::string found = ReferenceInLine(line, kStylesheetMarker, refs.URLPath);
                   !found.empty()) {
          refs.xsl_URL = std::move(found);
        }
        if (!refs.xsl_URL.empty() && !refs.xsd_URL.empty()) break;
      }
      // An address that was not found stays empty after normalisation.
      refs.xsl_URL = NormalizeUrl(refs.xsl_URL);
      refs.xsd_URL = NormalizeUrl(refs.xsd_URL);
    }
  } catch (const std::exception& error) {
    AddXmlError(ErrorLine(error));
  }
  // A cancelled scan returns false without reporting missing files.
  if (!refs.IsConnected || XmlWorkCancelled()) return false;
  if (report && refs.xsl_URL.empty()) AddXmlError(LinesMissing(pageAddress, "styl.xsl"));
  if (!refs.ValidateInData) return !refs.xsl_URL.empty();
  if (report && refs.xsd_URL.empty()) AddXmlError(LinesMissing(pageAddress, "schemat.xsd"));
  return !refs.xsl_URL.empty() && !refs.xsd_URL.empty();
}

}  // namespace qerlin::xml
