/*
 * Turns an XML input into HTML through XSLT for the TXMLToHTML component, and runs the XSLT engine
 * itself in RunXslt. Prepare (through SetXML or SetXMLEx) parses and analyses the input, keeps its
 * text in FXML, derives the cached stylesheet and schema names, fills the buffer folder from a
 * supplied schema or the read-only folder, and sets InDataOk, validating when asked. HTML and
 * RunTransform both refuse work until InDataOk is set: HTML prepares the stylesheet and transforms
 * on the calling thread, while RunTransform hands a job to the thread manager. Each call puts the
 * component's own folders in place for its thread with XmlFolderScope, reports into that thread's
 * error list and checks the shared cancel flag between steps. XsltStop and RunningXslt let another
 * thread stop a libxslt context while it runs.
 */
#include "xml/xml_to_html.h"

#include <libxml/xinclude.h>
#include <libxml/xmlreader.h>
#include <libxslt/imports.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/files/paths.h"
#include "platform/files/regular_file.h"
#include "platform/libraries/xml.h"
#include "platform/loop/event_loop.h"
#include "platform/loop/stop_path.h"
#include "platform/text/text.h"
#include "xml/document_facts.h"
#include "xml/error_sinks.h"
#include "xml/html_text.h"
#include "xml/outside_documents.h"
#include "xml/page_scan.h"
#include "xml/schema_cache.h"
#include "xml/schema_parse.h"
#include "xml/text_output.h"
#include "xml/transform_run.h"
#include "xml/work_scope.h"
#include "xml/xml_layer.h"
#include "xml/xml_resources.h"

namespace qerlin::xml {

namespace {

namespace fs = std::filesystem;
using platform::FromXml;
using platform::ToXml;

using XsltStylesheetPtr = platform::Handle<xsltStylesheet, xsltFreeStylesheet>;
using XsltTransformContextPtr = platform::Handle<xsltTransformContext, xsltFreeTransformContext>;
using XsltSecurityPrefsPtr = platform::Handle<xsltSecurityPrefs, xsltFreeSecurityPrefs>;

// The name is passed through HtmlEscape because each list line is an HTML fragment.
std::string MissingStylesheetLine(const std::string& name) {
  return "<strong>Brak wymaganego schematu xsl: " + HtmlEscape(name) + ".<br></strong>";
}

// LoadDocument puts this line at the top of the list when the input does not parse or its analysis
// fails.
const char* const kInputError =
    "<font color=\"red\">Błąd przetwarzania danych wejściowych!</font><br>";

}  // namespace

namespace {

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// True when `b` exists and both modification times read and differ.
bool ModificationTimesDiffer(const std::string& a, const std::string& b) {
  // A missing or unnamed `b` means no difference, and so does a missing `a`, because reading its
  // time sets `ea`; in either case nothing is copied.
  if (b.empty() || !platform::IsFile(b)) return false;
  std::error_code ea, eb;
  const auto timeA = fs::last_write_time(a, ea);
  const auto timeB = fs::last_write_time(b, eb);
  return !ea && !eb && timeA != timeB;
}

// Copies `from` over `to` and gives the copy the same modification time, so that a later
// comparison sees them equal. False when the copy failed.
bool CopyKeepingTime(const std::string& from, const std::string& to) {
  return platform::CopyRegularFile(from, to, true);
}

namespace {

bool InsideFolder(const std::string& path, const std::string& folder) {
  // This is a plain prefix test on the text, and an empty folder matches nothing. With folder
  // "/ro/", "/ro/a.xsl" is inside and "/rox/a.xsl" is not, thanks to the trailing "/".
  return !folder.empty() && path.compare(0, folder.size(), folder) == 0;
}

}  // namespace

// The stylesheet check. A bad file in the read-only folder is reported but never deleted: that
// folder belongs to the installation.
bool StylesheetFileOk(const std::string& path) {
  if (!InsideFolder(path, xml::ReadOnlyDir())) return CheckStylesheetFile(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // The string is trimmed to the bytes actually read, so unread zero bytes never take part in the
  // search.
  head.resize(static_cast<size_t>(in.gcount()));
  if (Contains(head, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>") &&
      Contains(head, "xsl:stylesheet"))
    return true;
  AddXmlError("Nieprawidłowy format arkusza xsl.<br>");
  return false;
}

namespace {

// Stylesheets may neither write files nor reach the network.
XsltSecurityPrefsPtr LockedDownPrefs() {
  // A null set of preferences is returned as it is; RunXslt then runs no transformation at all.
  XsltSecurityPrefsPtr prefs(xsltNewSecurityPrefs());
  if (!prefs) return prefs;
  for (xsltSecurityOption option : {XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                                    XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
    xsltSetSecurityPrefs(prefs.get(), option, xsltSecurityForbid);
  return prefs;
}

// FlagGuard sets a busy flag for one scope and clears it on every exit, a thrown one included.
// Callers test the flag before creating the guard, so a nested call returns at once.
struct FlagGuard {
  explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagGuard() { flag_ = false; }
  bool& flag_;
};

}  // namespace

// The folders are taken from the creating thread, with the private temporary folder used when no
// buffer folder is set. Each component counts as one user of the layer until its destructor runs.
TXMLToHTML::TXMLToHTML() : folders_(CurrentFolders()) {
  if (folders_.buffer.empty()) folders_.buffer = DefaultBufferDir();
  StartXmlLib(false);
}

TXMLToHTML::~TXMLToHTML() {
  // The threads go first (asked to stop, released, joined): none outlives the component, and
  // no end event of theirs runs afterwards.
  FEndTransformEvent = nullptr;
  ThreadManager->TerminateThreads();
  ThreadManager.reset();
  try {
    // An exception leaving a destructor would end the process, so any failure of StopXmlLib is
    // swallowed.
    StopXmlLib(false);
  } catch (...) {
  }
}

std::string TXMLToHTML::BufferDir() const { return folders_.buffer; }

void TXMLToHTML::SetBufferDir(const std::string& value) {
  // Setting the same folder again, compared with its trailing "/", does nothing. Otherwise a
  // missing folder is created (errors land in `ec`), and the default buffer folder is used when
  // the value is empty or still names no directory.
  if (!value.empty() && platform::AddPathDelimiter(value) == folders_.buffer) return;
  std::error_code ec;
  if (!value.empty() && !platform::IsDirectory(value)) fs::create_directories(value, ec);
  folders_.buffer = platform::AddPathDelimiter(
      !value.empty() && platform::IsDirectory(value) ? value : DefaultBufferDir());
}

std::string TXMLToHTML::ReadOnlyDir() const { return folders_.readOnly; }

void TXMLToHTML::SetReadOnlyDir(const std::string& value) {
  // A value that is not an existing folder is replaced by an empty one before the delimiter is
  // added.
  folders_.readOnly = platform::AddPathDelimiter(platform::IsDirectory(value) ? value : "");
}

void TXMLToHTML::SetMakeJpkUpo(bool value) {
  // Receipt mode turns off blank-element filtering and input validation. Turning the mode off
  // later does not turn them back on.
  FMakeJpkUpo = value;
  if (value) {
    fRemoveBlanc = false;
    fValidateInData = false;
  }
}

int32_t TXMLToHTML::ErrCount() const { return XmlErrorCount(); }
std::string TXMLToHTML::ErrTx() const { return XmlErrorText(); }

// A null schema argument also changes what Prepare does: only then does a missing receipt
// stylesheet get reported.
void TXMLToHTML::SetXML(const std::string& value) { Prepare(value, nullptr); }

void TXMLToHTML::SetXMLEx(const std::string& value, const std::string& xsdFilePathOrURL) {
  Prepare(value, &xsdFilePathOrURL);
}

// Everything derived from the last input is forgotten here. xsd_FileName and xsd_FormCodeFileName
// are not cleared; Prepare overwrites them only when an input loads.
void TXMLToHTML::ResetDocument() {
  InDataOk = false;
  for (std::string* field :
       {&FXML, &xsl_FileName, &xsl_URL, &xsd_URL, &fHref, &fKodFormularza, &fKodSystemowy,
        &fWersjaSchemy, &fKodUS, &fxslFilePathOrURL, &fxsdFilePathOrURL})
    field->clear();
  FNsList.clear();
}

void TXMLToHTML::Prepare(const std::string& value, const std::string* xsdFilePathOrURL) {
  // A call made while isWork is set is ignored.
  if (isWork) return;
  // For the length of this call, the component's folders become the thread's, so xml::BufferDir
  // and xml::ReadOnlyDir below read them.
  const XmlFolderScope folders(folders_);
  fKodFormularza.clear();
  fKodSystemowy.clear();
  fWersjaSchemy.clear();
  FlagGuard busy(isWork);
  // A new preparation clears any earlier cancel; a cancel that arrives during it is checked at the
  // end.
  XmlCancelFlag() = false;
  ClearXmlErrors();
  ResetDocument();
  if (xsdFilePathOrURL != nullptr) fxsdFilePathOrURL = *xsdFilePathOrURL;

  if (LoadDocument(value)) {
    const CacheNames names = MakeCacheNames(fKodFormularza, fKodSystemowy, fWersjaSchemy);
    xsl_FileName = names.stylesheet;
    xsd_FileName = names.schema;
    xsd_FormCodeFileName = names.secondSchema;
    const std::string buffer = xml::BufferDir();
    const std::string readOnly = xml::ReadOnlyDir();

    // A supplied schema is used only when the buffer lacks one. An address containing "http" is
    // downloaded, an existing file is copied in, and anything else is ignored.
    if (xsdFilePathOrURL != nullptr && !xsdFilePathOrURL->empty() &&
        !platform::IsFile(buffer + xsd_FileName)) {
      if (Contains(*xsdFilePathOrURL, "http")) {
        FetchSchema(*xsdFilePathOrURL);
      } else if (platform::IsFile(*xsdFilePathOrURL)) {
        CopyKeepingTime(*xsdFilePathOrURL, buffer + xsd_FileName);
      }
    }
    // A supplied file that differs from the buffered one wins over it. A receipt's stylesheet
    // never goes through the buffer.
    if (!readOnly.empty() && platform::IsDirectory(readOnly)) {
      // Suppose the buffered a.xsd and the read-only a.xsd carry different times. The read-only
      // copy is copied over and takes its time, so the next Prepare finds them equal and copies
      // nothing.
      for (const std::string* name : {&xsd_FileName, &xsl_FileName}) {
        if (FMakeJpkUpo && name == &xsl_FileName) continue;
        if (ModificationTimesDiffer(buffer + *name, readOnly + *name))
          CopyKeepingTime(readOnly + *name, buffer + *name);
      }
    }

    // With validation on, having both files buffered is enough. A form code starting with "JPK_"
    // plus a read-only folder searches for its schema there and gathers URLs without reporting.
    // Any other input must find the URLs the document names. The validation outcome goes to the
    // list but does not change InDataOk.
    if (fValidateInData) {
      if (platform::IsFile(buffer + xsl_FileName) && platform::IsFile(buffer + xsd_FileName)) {
        InDataOk = true;
      } else if (platform::IsDirectory(readOnly) && fKodFormularza.rfind("JPK_", 0) == 0) {
        InDataOk = FindSchemaFile();
        FindStylesheetAndSchemaUrls(false);
      } else {
        InDataOk = FindStylesheetAndSchemaUrls(true);
      }
      if (InDataOk) ValidateDocument();
    } else if (platform::IsFile(buffer + xsl_FileName)) {
      InDataOk = true;
    } else if (FMakeJpkUpo) {
      InDataOk = (!readOnly.empty() && platform::IsFile(readOnly + xsl_FileName)) ||
                 XmlResourceExists(ResourceNameOf(xsl_FileName));
      if (!InDataOk && xsdFilePathOrURL == nullptr)
        AddXmlError(MissingStylesheetLine(xsl_FileName));
    } else {
      InDataOk = FindStylesheetAndSchemaUrls(true);
    }
  }
  // A cancel during preparation discards both the document and its report, so no half-prepared
  // state remains.
  if (XmlCancelFlag()) {
    ResetDocument();
    ClearXmlErrors();
  }
}

bool TXMLToHTML::LoadDocument(const std::string& value) {
  try {
    const int options = FIgnoreParseErrors ? 0x7FFFFF : kQuietOptions;
    platform::XmlDocPtr doc = ReadOutsideMemory(value, options);
    if (!doc) {
      InsertXmlError(kInputError);
      return false;
    }
    fHref.clear();
    DocumentFacts facts;
    FNsList.clear();
    // The facts are copied out before the outcome is checked, so a failed analysis still leaves
    // the codes it found.
    const bool analysed = AnalyzeXmlDocument(doc.get(), &FNsList, facts);
    fHref = facts.namespaceAddress;
    fKodFormularza = facts.formCode;
    fKodSystemowy = facts.systemCode;
    fWersjaSchemy = facts.schemaVersion;
    if (!analysed) {
      InsertXmlError(kInputError);
      return false;
    }
    // After a cancel at this point, the document is dropped before it is serialised or filtered.
    if (XmlCancelFlag()) {
      ResetDocument();
      return false;
    }
    // The document is written back and freed before the filter runs, so from here only its text is
    // kept.
    const std::string serialised = SerialiseXml(doc.get(), false);
    doc.reset();
    if (!serialised.empty()) {
      // With fRemoveBlanc, an empty stylesheet path and text make RunXslt use EmptyElementFilter.
      // If that transform cannot run, `filtered` stays empty, FXML is empty and loading fails.
      if (fRemoveBlanc) {
        std::string filtered;
        Transform("", "", serialised, false, filtered);
        FXML = filtered;
      } else {
        FXML = ReformatXml(serialised);
      }
      // KodUS is read from the final text, that is, after filtering.
      if (!FXML.empty()) fKodUS = ReadKodUS();
    }
    return !FXML.empty();
  } catch (const std::exception& error) {
    InsertXmlError("<font color=\"red\">Błąd parsera xml:</font><br>" + HtmlEscape(error.what()) +
                   "<br>");
    return false;
  }
}

std::string TXMLToHTML::ReadKodUS() const {
  if (FXML.empty()) return {};
  // The reader runs under the outside-document entity policy, and what it records is handed to
  // RaiseRecorded once reading is done.
  XmlWorkScope scope(EntityPolicy::OutsideDocument);
  XmlTextReaderPtr reader(xmlReaderForMemory(FXML.data(), static_cast<int>(FXML.size()), nullptr,
                                             nullptr, OutsideDocumentOptions(kQuietOptions)));
  if (!reader) return {};
  xmlTextReaderPtr r = reader.get();
  const auto name = [&] { return FromXml(xmlTextReaderConstLocalName(r)); };
  const auto isElement = [&] { return xmlTextReaderNodeType(r) == XML_READER_TYPE_ELEMENT; };
  std::string code;
  // Only the first 100 nodes are searched for NAGLOWEK, in any letter case, and the first
  // KODURZEDU inside it supplies the code. The search ends after that first NAGLOWEK whether a
  // code was found or not, and an empty NAGLOWEK ends it at once.
  for (int nodes = 0; nodes < 100 && xmlTextReaderRead(r) == 1; ++nodes) {
    if (!isElement() || !platform::EqualsIgnoreAsciiCase(name(), "NAGLOWEK")) continue;
    const int depth = xmlTextReaderDepth(r);
    if (xmlTextReaderIsEmptyElement(r) == 1) break;
    while (xmlTextReaderRead(r) == 1 && xmlTextReaderDepth(r) > depth) {
      if (!isElement() || !platform::EqualsIgnoreAsciiCase(name(), "KODURZEDU")) continue;
      // The code is taken only from KODURZEDU's very next node when that node is text. A comment
      // or element coming first gives an empty code.
      if (xmlTextReaderRead(r) == 1 && xmlTextReaderNodeType(r) == XML_READER_TYPE_TEXT &&
          xmlTextReaderHasValue(r) == 1)
        code = FromXml(xmlTextReaderConstValue(r));
      break;
    }
    break;
  }
  scope.RaiseRecorded();
  return code;
}

// The component's fields go into PageReferences for the shared routine, and the URLs and
// connection state come back out of it. fHref serves as both the search path and the namespace
// argument.
bool TXMLToHTML::FindStylesheetAndSchemaUrls(bool report) {
  PageReferences refs;
  refs.URLPath = fHref;
  refs.xsl_URL = xsl_URL;
  refs.xsd_URL = xsd_URL;
  refs.IsConnected = IsConnected;
  refs.ValidateInData = fValidateInData;
  const bool found = xml::FindStylesheetAndSchemaUrls(refs, fHref, report);
  xsl_URL = refs.xsl_URL;
  xsd_URL = refs.xsd_URL;
  IsConnected = refs.IsConnected;
  return found;
}

bool TXMLToHTML::FindSchemaFile() {
  // On success, the located name replaces xsd_FileName for every later step.
  if (const std::optional<std::string> name = LocateSchema(xsd_FileName, xsd_FormCodeFileName)) {
    xsd_FileName = *name;
    return true;
  }
  return false;
}

bool TXMLToHTML::Download(const std::string& address, const std::string& target) {
  try {
    // IsConnected keeps the outcome of the last download. A throw leaves it unchanged and becomes
    // a report line.
    IsConnected = DownloadFile(address, target);
    return IsConnected;
  } catch (const std::exception& error) {
    AddXmlError(ErrorLine(error));
    return false;
  }
}

bool TXMLToHTML::FetchSchema(const std::string& address) {
  xsd_URL = address;
  const std::string target = xml::BufferDir() + xsd_FileName;
  // A download is tried only when the schema is not buffered, an address is known and
  // CheckInternetConnection succeeds. The result is whether the file exists afterwards.
  if (!platform::IsFile(target) && !xsd_URL.empty() && CheckInternetConnection())
    Download(xsd_URL, target);
  return platform::IsFile(target);
}

bool TXMLToHTML::PrepareStylesheet(std::string& path) {
  const std::string buffer = xml::BufferDir();
  const std::string readOnly = xml::ReadOnlyDir();
  const std::string cached = buffer + xsl_FileName;
  if (!path.empty()) {
    // An address holding both "http" and ".xsl" only sets xsl_URL. An existing file is first
    // copied into the buffer under the cached name.
    if (Contains(path, "http") && Contains(path, ".xsl")) {
      xsl_URL = path;
    } else if (platform::IsFile(path)) {
      // The file the caller named is the one used, whatever copy the buffer holds.
      CopyKeepingTime(path, cached);
      // For a receipt, the caller's copied file is the stylesheet, and nothing else is tried.
      if (FMakeJpkUpo) {
        path = cached;
        return platform::IsFile(cached);
      }
    }
  }
  path = cached;
  // A receipt is rendered only with a stylesheet the caller named or the library ships: one
  // that lies in the buffer (a schema import may have brought it) never renders one.
  if (FMakeJpkUpo) return ShippedStylesheet(path);
  // A download is tried only when the buffer lacks the stylesheet and a URL is known. When the
  // download fails and no file appeared, the result is false; with no URL or no connection, the
  // final IsFile checks decide.
  if (!platform::IsFile(cached) && !xsl_URL.empty() && !FMakeJpkUpo && CheckInternetConnection() &&
      !Download(xsl_URL, cached) && !platform::IsFile(cached))
    return false;
  // With validation on, the schema is refreshed from the read-only folder or downloaded in the
  // same way, and both files must exist.
  if (fValidateInData) {
    const std::string schema = buffer + xsd_FileName;
    if (platform::IsDirectory(readOnly) && ModificationTimesDiffer(schema, readOnly + xsd_FileName))
      CopyKeepingTime(readOnly + xsd_FileName, schema);
    if (!platform::IsFile(schema) && !xsd_URL.empty() && CheckInternetConnection())
      Download(xsd_URL, schema);
    return platform::IsFile(schema) && platform::IsFile(cached);
  }
  return platform::IsFile(cached);
}

// The read-only folder's copy comes first and the compiled-in resource second. With the resource,
// `path` holds a resource name, which HTML recognises by "_xsl" and by its not being a file.
bool TXMLToHTML::ShippedStylesheet(std::string& path) const {
  const std::string readOnly = xml::ReadOnlyDir();
  if (platform::IsDirectory(readOnly) && platform::IsFile(readOnly + xsl_FileName)) {
    path = readOnly + xsl_FileName;
    return true;
  }
  if (XmlResourceExists(ResourceNameOf(xsl_FileName))) {
    path = ResourceNameOf(xsl_FileName);
    return true;
  }
  AddXmlError(MissingStylesheetLine(xsl_FileName));
  return false;
}

bool TXMLToHTML::ValidateDocument() {
  // When the schema is not buffered, PrepareStylesheet runs only to fetch it, and its path result
  // is thrown away.
  std::string schemaPath = xml::BufferDir() + xsd_FileName;
  if (!platform::IsFile(schemaPath)) {
    std::string ignored;
    if (!PrepareStylesheet(ignored)) return false;
  }
  const std::string readError =
      "<strong>Błąd odczytu schematu xsd: " + HtmlEscape(xsd_FileName) + ".<br></strong>";
  const platform::XmlSchemaPtr schema = ParseCachedSchema(schemaPath);
  bool valid = false;
  if (!schema) {
    AddXmlError(readError);
  } else if (platform::XmlDocPtr doc = ReadOutsideMemory(FXML, 0); !doc) {
    AddXmlError("<strong>Błąd odczytu danych xml: " + HtmlEscape(fKodSystemowy + fWersjaSchemy) +
                ".<br></strong>");
  } else {
    XmlWorkScope scope(EntityPolicy::SchemaSources);
    platform::XmlSchemaValidCtxtPtr context(xmlSchemaNewValidCtxt(schema.get()));
    // Detail lines come through the structured sink. libxml2 returns 0 for a valid document, a
    // positive value for an invalid one and -1 on an internal error, and a context that cannot be
    // made also counts as -1.
    const int outcome =
        context
            ? (xmlSchemaSetValidStructuredErrors(context.get(), XmlStructuredErrorSink, nullptr),
               xmlSchemaValidateDoc(context.get(), doc.get()))
            : -1;
    context.reset();
    scope.RaiseRecorded();
    valid = outcome == 0;
    // The invalid notice goes to the top, above the sink's detail lines.
    if (outcome > 0)
      InsertXmlError("<strong><font color=\"red\">Walidacja wykazała błędy.</font><br></strong>");
    if (outcome < 0) AddXmlError("<strong>Błąd walidacji wewnętrznej.<br></strong>");
  }
  // Any report, including lines from earlier steps, is wrapped as one paragraph: "<p>" first and
  // "</p>" last.
  if (XmlErrorCount() > 0) {
    InsertXmlError("<p>");
    AddXmlError("</p>");
  }
  return valid;
}

std::string TXMLToHTML::HTML(const std::string& xslFilePathOrURL) {
  // As in Prepare, a call made while busy returns an empty string.
  if (isWork) return {};
  const XmlFolderScope folders(folders_);
  FlagGuard busy(isWork);
  // Without a prepared document, the existing report is returned as it is, or a single line when
  // the list is empty, chosen by whether FXML holds text.
  if (!InDataOk) {
    if (XmlErrorCount() == 0)
      AddXmlError(!FXML.empty() ? "Nieprawidłowe dane xml do wykonania transformacji xslt.<br>"
                                : "Brak danych xml do wykonania transformacji xslt.<br>");
    return XmlErrorText();
  }
  // A local stylesheet (no "http") that does not exist is reported without the list being cleared
  // first.
  if (!xslFilePathOrURL.empty() && !Contains(xslFilePathOrURL, "http") &&
      !platform::IsFile(xslFilePathOrURL)) {
    AddXmlError("Nie odnalazłem wymaganego pliku: " + HtmlEscape(xslFilePathOrURL) + ".<br>");
    return XmlErrorText();
  }
  // The list is cleared only once the request is accepted, so from here on it reports this
  // transformation.
  ClearXmlErrors();
  fxslFilePathOrURL = xslFilePathOrURL;
  std::string location = xslFilePathOrURL;
  if (!PrepareStylesheet(location)) return XmlErrorText();
  // A cancel here returns an empty string rather than the report.
  if (XmlWorkCancelled()) return {};
  std::string stylesheetText;
  // A name containing "_xsl" that is not a file is a compiled-in resource and is loaded as text. A
  // real file must pass StylesheetFileOk.
  if (Contains(location, "_xsl") && !platform::IsFile(location)) {
    stylesheetText = LoadXmlResource(location);
  } else if (!StylesheetFileOk(location)) {
    return XmlErrorText();
  }
  std::string output;
  // The result comes back as text; with fSaveResToFile it is also written under ResultFileName.
  if (Transform(location, stylesheetText, "", fSaveResToFile, output)) return output;
  return XmlErrorText();
}

// The flag is set first so that running steps see it, then the threads are stopped. The notice
// ends up the only line in this thread's list.
void TXMLToHTML::Cancel() {
  XmlCancelFlag() = true;
  ThreadManager->TerminateThreads();
  ResetDocument();
  ClearXmlErrors();
  AddXmlError("Anulowano generowanie podglądu dokumentu.<br>");
}

void TXMLToHTML::RunTransform(const std::string& xslFilePathOrURL) {
  // Earlier threads are stopped before the job starts. The job carries the document, names,
  // folders and end event, so the thread does not read the component's fields.
  if (InDataOk) {
    fxslFilePathOrURL = xslFilePathOrURL;
    ClearXmlErrors();
    ThreadManager->TerminateThreads();
    ThreadManager->Start(TransformJob{FXML, xsl_FileName, xsl_URL, fHref, fxslFilePathOrURL,
                                      fSaveResToFile, FMakeJpkUpo, folders_, FEndTransformEvent},
                         platform::CurrentLoop());
    return;
  }
  // When nothing can run, a set end event still fires, with the report as both texts and the line
  // count; the list is emptied afterwards.
  if (XmlErrorCount() == 0)
    AddXmlError(!FXML.empty() ? "Nieprawidłowe dane xml do wykonania transformacji xslt.<br>"
                              : "Brak danych xml do wykonania transformacji xslt.<br>");
  if (FEndTransformEvent) {
    const std::string errors = XmlErrorText();
    FEndTransformEvent(this, errors, errors, XmlErrorCount());
  }
  ClearXmlErrors();
}

// Every "_xsl" turns back into ".xsl" before ChangeFileExt gives the name ".htm" in the buffer
// folder; for example, "a_b_xsl" first becomes "a_b.xsl".
std::string TXMLToHTML::ResultFileName(const std::string& stylesheetPath) const {
  std::string path = stylesheetPath;
  for (size_t at = path.find("_xsl"); at != std::string::npos; at = path.find("_xsl", at + 4))
    path.replace(at, 4, ".xsl");
  return xml::BufferDir() + ChangeFileExt(fs::path(path).filename().string(), ".htm");
}

// This is an identity copy that drops elements with no child node. Matching runs on the source
// tree, so <a><b/></a> gives <a/>: a parent emptied by the drop stays. `indent` goes straight into
// the indent attribute.
std::string TXMLToHTML::EmptyElementFilter(const std::string& indent) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
         "<xsl:output omit-xml-declaration=\"no\" version=\"1.0\" encoding=\"UTF-8\" indent=\"" +
         indent +
         "\" method=\"xml\"/>"
         "<xsl:template match=\"*[not(child::node())]\"/>"
         "<xsl:template match=\"@*|node()\"><xsl:copy><xsl:apply-templates "
         "select=\"@* | node()\"/></xsl:copy></xsl:template>"
         "</xsl:stylesheet>";
}

bool TXMLToHTML::Transform(const std::string& stylesheetPath, const std::string& stylesheetText,
                           const std::string& sourceText, bool toFile, std::string& output) {
  output.clear();
  // A nested call while one transformation runs returns false with empty output. An empty
  // sourceText means FXML is transformed.
  if (isTransforming) return false;
  FlagGuard busy(isTransforming);
  XsltRequest request{stylesheetPath, stylesheetText, sourceText.empty() ? FXML : sourceText,
                      toFile ? ResultFileName(stylesheetPath) : std::string()};
  return RunXslt(
      request, [] { return XmlWorkCancelled(); }, output);
}

namespace {

// Stops a context as xsltStopEngine does, and the XPath expression it evaluates by a limit of one
// operation. Written from another thread while libxslt reads them between its steps: as atomics.
void StopContext(xsltTransformContext* context) {
  std::atomic_ref<xsltTransformState>(context->state).store(XSLT_STATE_STOPPED);
  if (context->xpathCtxt != nullptr)
    std::atomic_ref<unsigned long>(context->xpathCtxt->opLimit).store(1);
}

// The result as xsltSaveResultToString writes it, in writes that a stop ends.
std::string WriteOutResult(xmlDocPtr result, xsltStylesheetPtr style,
                           const std::function<bool()>& stopped) {
  // The output encoding of the stylesheet or of the first of its imports that names one.
  const xmlChar* encoding = nullptr;
  for (xsltStylesheetPtr sheet = style; sheet != nullptr && encoding == nullptr;
       sheet = xsltNextImport(sheet))
    encoding = sheet->encoding;
  xmlCharEncodingHandlerPtr encoder = nullptr;
  if (encoding != nullptr) {
    encoder = xmlFindCharEncodingHandler(reinterpret_cast<const char*>(encoding));
    // An encoding libxml2 does not know, or UTF-8 itself, leaves no encoder, and the text is then
    // written out unconverted.
    if (encoder != nullptr && xmlStrEqual(ToXml(encoder->name), ToXml("UTF-8"))) encoder = nullptr;
  }
  return WriteOutText(encoder, stopped, [&](xmlOutputBufferPtr buffer) {
    const int written = xsltSaveResultTo(buffer, result, style);
    const int closed = xmlOutputBufferClose(buffer);
    // The close result is returned unless the write itself failed.
    return written < 0 ? written : closed;
  });
}

}  // namespace

// The stop is recorded even when nothing is running, so a context registered later is stopped as
// RunningXslt takes it. The lock keeps this from racing that registration.
void XsltStop::Stop() noexcept {
  const std::lock_guard guard(lock_);
  stopped_ = true;
  if (running_ != nullptr) StopContext(running_);
}

bool XsltStop::Stopped() const {
  const std::lock_guard guard(lock_);
  return stopped_;
}

// While it lives, `stop` reaches the running context; a stop that came before stops it at once.
class RunningXslt {
 public:
  RunningXslt(XsltStop& stop, xsltTransformContext* context) : stop_(stop) {
    const std::lock_guard guard(stop_.lock_);
    stop_.running_ = context;
    if (stop_.stopped_) StopContext(context);
  }
  // Because the pointer is cleared under the lock before the context is freed, a later Stop never
  // reaches a freed context.
  ~RunningXslt() {
    const std::lock_guard guard(stop_.lock_);
    stop_.running_ = nullptr;
  }
  RunningXslt(const RunningXslt&) = delete;
  RunningXslt& operator=(const RunningXslt&) = delete;

 private:
  XsltStop& stop_;
};

bool RunXslt(const XsltRequest& request, const std::function<bool()>& stopped, std::string& output,
             XsltStop* stop) {
  output.clear();
  XsltStop ownStop;
  // This is the caller's XsltStop when one is given, else a local one; the registered stop path
  // stops it too.
  XsltStop& engineStop = stop != nullptr ? *stop : ownStop;
  // The stop path ends the transformation where it stands, as the caller's stop does.
  const platform::RegisteredWork work(nullptr, [&engineStop] { engineStop.Stop(); });
  std::error_code ec;
  // An old result file is removed first, so the file check at the end reflects this run alone.
  if (!request.resultFile.empty()) fs::remove(request.resultFile, ec);
  if (stopped()) return false;

  bool produced = false;
  {
    // The source comes from outside: nothing it names is loaded and nothing is included.
    platform::XmlDocPtr source = ReadOutsideMemory(request.sourceText, XML_PARSE_RECOVER);
    // Parsing, compiling and applying the stylesheet run under the schema-sources entity policy.
    XmlWorkScope scope(EntityPolicy::SchemaSources);
    platform::XmlDocPtr styleDoc;
    if (source) {
      const std::string& text = request.stylesheetText;
      // Stylesheet text takes precedence over a path, and when there is neither the empty-element
      // filter is used. None of these reads uses the network.
      if (!text.empty()) {
        styleDoc.reset(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                     XML_PARSE_NONET));
      } else if (!request.stylesheetPath.empty()) {
        styleDoc.reset(xmlReadFile(request.stylesheetPath.c_str(), nullptr, XML_PARSE_NONET));
      } else {
        const std::string filter = TXMLToHTML::EmptyElementFilter("yes");
        styleDoc.reset(xmlReadMemory(filter.data(), static_cast<int>(filter.size()), nullptr,
                                     nullptr, XML_PARSE_RECOVER | XML_PARSE_NONET));
      }
    }
    if (styleDoc && !stopped()) {
      xmlXIncludeProcessFlags(styleDoc.get(),
                              XML_PARSE_DTDATTR | XML_PARSE_NOCDATA | XML_PARSE_NONET);
      XsltStylesheetPtr style(xsltParseStylesheetDoc(styleDoc.get()));
      // When compiling fails, styleDoc still owns the document and frees it.
      if (style) (void)styleDoc.release();  // the stylesheet owns its document now
      const XsltSecurityPrefsPtr prefs = LockedDownPrefs();
      if (style && prefs && !stopped()) {
        XsltTransformContextPtr context(xsltNewTransformContext(style.get(), source.get()));
        platform::XmlDocPtr result;
        // The transformation runs only once the locked-down preferences are attached to the
        // context.
        if (context && xsltSetCtxtSecurityPrefs(prefs.get(), context.get()) == 0) {
          xsltSetCtxtParseOptions(context.get(), XML_PARSE_PEDANTIC | XML_PARSE_NONET);
          // `running` lives only for the apply call, so a Stop can reach the context only while it
          // runs.
          const RunningXslt running(engineStop, context.get());
          result.reset(xsltApplyStylesheetUser(style.get(), source.get(), nullptr, nullptr, nullptr,
                                               context.get()));
        }
        context.reset();
        // A stopped run's result is discarded. The file is written before the text is produced.
        if (result && !stopped() && !engineStop.Stopped()) {
          if (!request.resultFile.empty())
            xsltSaveResultToFilename(request.resultFile.c_str(), result.get(), style.get(), 0);
          output = WriteOutResult(result.get(), style.get(), stopped);
        }
      }
    }
    scope.RaiseRecorded();
    // Success needs non-empty text and, when a file was asked for, that file as well.
    produced =
        !output.empty() && (request.resultFile.empty() || platform::IsFile(request.resultFile));
  }
  // A stop returns false without adding the failure line.
  if (stopped()) return false;
  if (!produced)
    InsertXmlError("<p><font color=\"red\">Błąd transformacji XSLT pliku:</font><br> " +
                   HtmlEscape(request.stylesheetPath) + "</p>");
  return produced;
}

}  // namespace qerlin::xml
