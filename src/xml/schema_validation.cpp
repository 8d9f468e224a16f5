#include "xml/schema_validation.h"

#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/files/paths.h"
#include "platform/libraries/xml.h"
#include "xml/document_facts.h"
#include "xml/error_sinks.h"
#include "xml/html_text.h"
#include "xml/outside_documents.h"
#include "xml/page_scan.h"
#include "xml/schema_cache.h"
#include "xml/schema_parse.h"
#include "xml/work_scope.h"
#include "xml/xml_layer.h"

namespace qerlin::xml {

namespace {

namespace fs = std::filesystem;

// Line numbers past 65,535 are kept (libxml2 caps them otherwise). Short texts are stored in
// their nodes: far fewer allocations on large documents, and nothing changes the tree.
constexpr int kTreeOptions = XML_PARSE_BIG_LINES | XML_PARSE_COMPACT;

std::atomic<uint64_t> g_replacedStreamLimit{0};

uint64_t StreamLimit() {
  const uint64_t forTesting = g_replacedStreamLimit;
  return forTesting > 0 ? forTesting : kStreamLimit;
}

std::optional<uint64_t> RegularFileSize(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) return std::nullopt;
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

constexpr const char* kNoHeaderFacts =
    "<strong>Nie odnalazłem w nagłówku dokumentu kodu formularza, jego kodu systemowego i "
    "wersji schemy.<br></strong>";

// Whether the streamed document's parse ended at a fault of its form (the parser's fatal
// error is this thread's last one): the stream's validator reports only an internal failure.
bool StreamNotWellFormed() {
  const xmlError* last = xmlGetLastError();
  return last != nullptr && last->domain == XML_FROM_PARSER && last->level == XML_ERR_FATAL;
}

// The schema diagnostics of one validation go to the report until a stop is asked for.
struct SinkContext {
  const std::atomic<bool>* stop;
};

extern "C" void ValidationErrorSink(void* userData, xmlErrorPtr error) {
  const auto* context = static_cast<const SinkContext*>(userData);
  if (context->stop != nullptr && context->stop->load()) return;
  XmlStructuredErrorSink(nullptr, error);
}

// One run of the validator: its inputs, the facts found and the document kept between the
// stages, and the folders to give back at the end.
class ValidationRun {
 public:
  ValidationRun(const std::string& fileName, std::string_view text, const std::atomic<bool>* stop)
      : fileName_(fileName), text_(text), stop_(stop), sink_{stop} {}

  // Steps up to the validation itself, in the run's folders; true when the document is valid.
  bool Validate() {
    ClearXmlErrors();

    const std::optional<uint64_t> fileSize = RegularFileSize(fileName_);
    fileInput_ = fileSize.has_value();
    const uint64_t size = fileInput_ ? *fileSize : text_.size();
    path_ = ValidationPathFor(size);
    if (!FindFacts()) {
      // Every failed run names its cause.
      if (XmlErrorCount() == 0 && !Stopped()) AddXmlError(kNoHeaderFacts);
      return false;
    }
    if (Stopped()) return false;

    const CacheNames names =
        MakeCacheNames(facts_.formCode, facts_.systemCode, facts_.schemaVersion);
    schemaName_ = names.schema;
    if (const std::optional<std::string> found = LocateSchema(names.schema, names.secondSchema)) {
      schemaName_ = *found;
    } else {
      std::string schemaAddress;
      if (!Stopped() && FindSchemaUrl(facts_.namespaceAddress, schemaAddress)) {
        try {
          DownloadFile(schemaAddress, BufferDir() + schemaName_);
        } catch (const std::exception& error) {
          // A download that got no answer (too large, a redirect away from the web, a time
          // limit) names its cause above the missing-file line.
          if (!Stopped()) AddXmlError(ErrorLine(error));
        }
      }
    }
    if (Stopped()) return false;
    if (!platform::IsFile(BufferDir() + schemaName_)) {
      InsertXmlError(
          "<font color=\"red\">Nie odnalazłem wymaganego pliku: " + HtmlEscape(schemaName_) +
          "<br> Wlalidacja xml -> xsd nie zostanie wykonana !!! </font><br>");
      return false;
    }
    try {
      return ValidateWithSchema();
    } catch (const std::exception& error) {
      AddXmlError("<strong>" + HtmlEscape(error.what()) + "<br></strong>");
      return false;
    }
  }

  // The report of the run (see ValidateXmlWithSchema).
  std::string Report(bool valid) const {
    if (XmlCancelFlag() || Stopped()) return std::string();
    if (XmlErrorCount() > 0) {
      InsertXmlError("<p>");
      AddXmlError("</p>");
      return XmlErrorText();
    }
    if (!valid) return std::string();
    const std::string subject = fileInput_ ? fs::path(fileName_).filename().string()
                                           : facts_.systemCode + facts_.schemaVersion;
    return "<font color=\"green\">Walidacja " + HtmlEscape(subject) + " -> " +
           HtmlEscape(schemaName_) + " nie wykazała błędów.</font>";
  }

 private:
  bool Stopped() const { return XmlCancelFlag() || (stop_ != nullptr && stop_->load()); }

  // The facts of the document, by its size; false ends the run.
  bool FindFacts() {
    switch (path_) {
      case ValidationPath::Reformatted:
        return PrepareXmlForValidation(fileName_, text_, namespaces_, facts_, reformatted_);
      case ValidationPath::Parsed:
        try {
          xmlResetLastError();
          doc_ = !text_.empty() ? ReadOutsideMemory(text_, kQuietOptions | kTreeOptions)
                                : ReadOutsideFile(fileName_, kQuietOptions | kTreeOptions);
          if (!doc_) {
            // Not well-formed: the parser's message, never a search for a schema.
            if (!Stopped()) ReportParseFailure(fileInput_, fileName_, true);
            return false;
          }
          if (doc_ && !AnalyzeXmlDocument(doc_.get(), &namespaces_, facts_)) doc_.reset();
          return true;
        } catch (const std::exception& error) {
          InsertXmlError("<font color=\"red\">Błąd parsera xml:</font><br>" +
                         HtmlEscape(error.what()) + "<br>");
          return false;
        }
      case ValidationPath::Streamed: {
        // Read as it is validated: the header from the first nodes of the file or the text.
        const bool found = fileInput_ ? ScanLargeXmlHeader(fileName_, facts_)
                                      : ScanLargeXmlHeaderOfText(text_, facts_);
        // A refused document (the only line the scan writes) is reported as on the other paths.
        if (!found && XmlErrorCount() > 0 && !Stopped())
          ReportParseFailure(fileInput_, fileName_, false);
        return found;
      }
    }
    return false;
  }

  bool ValidateWithSchema() {
    const platform::XmlSchemaPtr schema = ParseCachedSchema(BufferDir() + schemaName_);
    if (!schema) {
      AddXmlError("<strong>Błąd odczytu schematu xsd: " + HtmlEscape(schemaName_) +
                  ".<br></strong>");
      return false;
    }
    if (Stopped()) return false;
    XmlWorkScope scope(EntityPolicy::OutsideDocument);
    platform::XmlSchemaValidCtxtPtr context(xmlSchemaNewValidCtxt(schema.get()));
    if (!context) throw std::bad_alloc();
    xmlSchemaSetValidStructuredErrors(context.get(), ValidationErrorSink, &sink_);
    int outcome = 0;
    if (path_ == ValidationPath::Streamed) {
      // The file is read by the layer itself, never through libxml2's openers. A file that
      // cannot be opened is an internal failure of the validation, as libxml2 reports it.
      XmlParserInputBufferPtr input =
          fileInput_ ? OpenOutsideInput(fileName_) : OpenOutsideMemoryInput(text_);
      // The stream has no name of its own; the report names the file as for a parsed one.
      if (fileInput_) xmlSchemaValidateSetFilename(context.get(), fileName_.c_str());
      // The validator owns the input from here on, whatever its outcome.
      xmlResetLastError();
      outcome = input ? xmlSchemaValidateStream(context.get(), input.release(),
                                                XML_CHAR_ENCODING_NONE, nullptr, nullptr)
                      : -1;
      if (outcome != 0 && StreamNotWellFormed()) {
        // Reported as the other paths report a document that does not parse: the lines so far
        // go, the parser's message with its line and column stands alone.
        scope.RaiseRecorded();
        if (Stopped()) return false;
        ClearXmlErrors();
        ReportParseFailure(fileInput_, fileName_, true);
        return false;
      }
    } else {
      if (!doc_ && !reformatted_.empty()) doc_ = ReadOutsideMemory(reformatted_, kTreeOptions);
      if (!doc_) {
        AddXmlError("<strong>Błąd odczytu danych xml: " +
                    HtmlEscape(facts_.systemCode + facts_.schemaVersion) + ".<br></strong>");
        return false;
      }
      if (Stopped()) return false;
      outcome = xmlSchemaValidateDoc(context.get(), doc_.get());
    }
    scope.RaiseRecorded();
    if (outcome > 0) {
      InsertXmlError("<strong><font color=\"red\">Walidacja wykazała błędy.</font><br></strong>");
    } else if (outcome < 0) {
      AddXmlError("<strong>Błąd walidacji wewnętrznej.<br></strong>");
    }
    return outcome == 0;
  }

  const std::string& fileName_;
  std::string_view text_;
  const std::atomic<bool>* stop_;
  SinkContext sink_;
  bool fileInput_ = false;
  ValidationPath path_ = ValidationPath::Reformatted;
  std::vector<std::string> namespaces_;
  DocumentFacts facts_;
  std::string reformatted_;
  platform::XmlDocPtr doc_;
  std::string schemaName_;
};

// The folders of a run: the given ones where they exist, else those of the caller's operation.
XmlFolders RunFolders(const std::string& bufferDir, const std::string& readOnlyDir) {
  XmlFolders folders = CurrentFolders();
  if (platform::IsDirectory(bufferDir)) folders.buffer = bufferDir;
  if (platform::IsDirectory(readOnlyDir)) folders.readOnly = readOnlyDir;
  return folders;
}

// Empties the calling thread's list however the run ends: the report has taken its lines.
class ListEmptiedAtEnd {
 public:
  ListEmptiedAtEnd() = default;
  ~ListEmptiedAtEnd() {
    try {
      ClearXmlErrors();
    } catch (...) {
      // Only the lock can fail here; the next run empties the list first.
    }
  }
  ListEmptiedAtEnd(const ListEmptiedAtEnd&) = delete;
  ListEmptiedAtEnd& operator=(const ListEmptiedAtEnd&) = delete;
};

}  // namespace

ValidationPath ValidationPathFor(uint64_t size) {
  if (size >= StreamLimit()) return ValidationPath::Streamed;
  if (size <= kReformatLimit) return ValidationPath::Reformatted;
  return ValidationPath::Parsed;
}

#ifdef QERLINUI_TEST_HOOKS
void SetStreamLimitForTesting(uint64_t bytes) { g_replacedStreamLimit = bytes; }
#endif  // QERLINUI_TEST_HOOKS

bool ValidateXmlWithSchema(const std::string& fileName, std::string_view text,
                           const std::string& bufferDir, const std::string& readOnlyDir,
                           std::string& report, const std::atomic<bool>* stop) {
  report.clear();
  const ListEmptiedAtEnd emptied;
  // The run's own folders: no other operation sets them or reads them.
  const XmlFolderScope folders(RunFolders(bufferDir, readOnlyDir));
  const ReadStopScope readStop(stop);
  StartXmlLib(true);
  ValidationRun run(fileName, text, stop);
  bool valid = false;
  try {
    valid = run.Validate();
  } catch (...) {
    report = run.Report(false);
    throw;
  }
  report = run.Report(valid);
  return valid;
}

}  // namespace qerlin::xml
