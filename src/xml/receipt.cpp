#include "xml/receipt.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/files/file_search.h"
#include "platform/files/paths.h"
#include "platform/immortal.h"
#include "platform/libraries/xml.h"
#include "platform/loop/stop_path.h"
#include "platform/text/text.h"
#include "settings/settings_hook.h"
#include "xml/html_text.h"
#include "xml/jpk_file_info.h"
#include "xml/outside_documents.h"
#include "xml/text_output.h"
#include "xml/xml_layer.h"
#include "xml/xml_to_html.h"

namespace qerlin::xml {

namespace {

namespace fs = std::filesystem;
using platform::FromXml;
using platform::ToXml;
using platform::UpperAscii;

constexpr const char* kNoDataMessage = "Błąd generowania danych do transformacji UPO-JPK.";
constexpr const char* kStoppedPage = "<html>Przygotowanie strony UPO zostało przerwane.</html>";

// Spaces and control characters trimmed at both ends.
std::string TrimControls(const std::string& text) {
  const auto keep = [](char c) { return static_cast<unsigned char>(c) > ' '; };
  const auto first = std::find_if(text.begin(), text.end(), keep);
  const auto last = std::find_if(text.rbegin(), text.rend(), keep).base();
  return first < last ? std::string(first, last) : std::string();
}

// The direct text of an element (the text of nested elements is not included).
std::string DirectText(const xmlNode* element) {
  const platform::XmlCharPtr text(xmlNodeListGetString(element->doc, element->children, 1));
  return FromXml(text.get());
}

std::string LocalName(const xmlNode* node) { return FromXml(node->name); }

// A schema version read with "." whatever the locale; 6 when it does not read.
double VersionNumber(const std::string& version) {
  double value = 0;
  const char* last = version.data() + version.size();
  const auto [end, error] = std::from_chars(version.data(), last, value);
  return error == std::errc{} && end == last ? value : 6;
}

// Orders paths as people read versions: runs of digits compare by their value, letters without
// regard to case.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string_view da(a.data() + i, ei - i), db(b.data() + j, ej - j);
      while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
      while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      i = ei;
      j = ej;
      continue;
    }
    const char ca = platform::LowerAscii(a[i]), cb = platform::LowerAscii(b[j]);
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

class ReceiptBuilder {
 public:
  ReceiptBuilder(const std::string& fullName, const std::string& fileName,
                 const std::string& taxOfficeSchema, std::string& receiptXML, std::string& errText)
      : fullName_(fullName),
        fileName_(fileName),
        taxOfficeSchema_(taxOfficeSchema),
        receiptXML_(receiptXML),
        errText_(errText) {}

  // The first receipt element in document order whose own descendants hold none; true when
  // one was found (and built from).
  bool Search(xmlNode* first) {
    for (xmlNode* node = first; node != nullptr; node = node->next) {
      if (node->type != XML_ELEMENT_NODE) continue;
      if (Search(node->children)) return true;
      if (UpperAscii(LocalName(node)) == "POTWIERDZENIE") {
        Build(node);
        return true;
      }
    }
    return false;
  }

 private:
  void Build(xmlNode* receipt) {
    const platform::XmlCharPtr versionAttribute(xmlGetProp(receipt, ToXml("wersjaSchemy")));
    std::string version = WithCrLf(FromXml(versionAttribute.get()));
    if (version.empty()) {
      errText_ = "W pliku potwierdzenia nie odnalazłem informacji o wersji schemy.";
      return;
    }
    if (VersionNumber(version) > 7) {
      errText_ = "Transformacja JPK-UPO wymaga nowszej wersji schemy potwierdzenia ( " +
                 HtmlEscape(version) + " ).";
      return;
    }
    if (platform::EqualsIgnoreAsciiCase(version, "6.0")) version = "6.1";
    std::string dashed = version;
    std::replace(dashed.begin(), dashed.end(), '.', '-');

    platform::XmlDocPtr doc(xmlNewDoc(ToXml("1.0")));
    xmlNode* root = xmlNewNode(nullptr, ToXml("upo:" + UpperAscii(LocalName(receipt))));
    xmlDocSetRootElement(doc.get(), root);
    xmlNewProp(root, ToXml("xmlns:upo"), ToXml(kReceiptTemplateNamespace));
    xmlNewProp(root, ToXml("wersjaSchemy"), ToXml(version));
    xmlNode* header = xmlNewChild(root, nullptr, ToXml("upo:Naglowek"), nullptr);
    xmlNode* form = xmlNewTextChild(header, nullptr, ToXml("upo:KodFormularza"), ToXml("JpkUPO"));
    xmlNewProp(form, ToXml("kodSystemowy"), ToXml("JpkUPO"));
    xmlNewProp(form, ToXml("wersjaSchemy"), ToXml(dashed));

    const bool withOffices = platform::IsFile(taxOfficeSchema_);
    for (xmlNode* child = receipt->children; child != nullptr; child = child->next) {
      // A receipt of many fields takes long to copy: a stop leaves no document.
      if (platform::CurrentWorkStopped()) return;
      if (child->type != XML_ELEMENT_NODE) continue;
      const std::string name = UpperAscii(LocalName(child));
      std::string text = DirectText(child);
      if (name == "PRZYJETO" && !text.empty()) {
        const std::string answer = UpperAscii(text);
        text = answer == "TRUE" || answer == "TAK" ? "Tak" : "Nie";
      } else if (name == "KODURZEDU" && withOffices) {
        text = WithCrLf(text);
        if (!text.empty()) text = GetTaxOfficeName(text, taxOfficeSchema_);
      }
      // Written as text: a name with "&" or "<" arrives whole.
      xmlNewTextChild(root, nullptr, ToXml("upo:" + name), text.empty() ? nullptr : ToXml(text));
    }
    if (!fullName_.empty())
      xmlNewTextChild(root, nullptr, ToXml("upo:PelnaNazwa"), ToXml(fullName_));
    if (!fileName_.empty())
      xmlNewTextChild(root, nullptr, ToXml("upo:NazwaPlikuDanych"), ToXml(fileName_));

    receiptXML_ = WriteOutDocument(doc.get(), "UTF-8", false, platform::CurrentWorkStopped);
  }

  const std::string& fullName_;
  const std::string& fileName_;
  const std::string& taxOfficeSchema_;
  std::string& receiptXML_;
  std::string& errText_;
};

// The name of the office whose enumeration value is `code`: the documentation below that
// enumeration. Depth first; stops at the first name found.
class OfficeLookup {
 public:
  explicit OfficeLookup(const std::string& code) : code_(code) {}

  bool Walk(xmlNode* first) {
    for (xmlNode* node = first; node != nullptr; node = node->next) {
      if (node->type != XML_ELEMENT_NODE) continue;
      if (Walk(node->children)) return true;
      const std::string name = UpperAscii(LocalName(node));
      if (name == "ENUMERATION") {
        const platform::XmlCharPtr value(xmlGetProp(node, ToXml("value")));
        current_ = FromXml(value.get());
        const bool matches = value != nullptr && current_ == code_;
        if (matches && Walk(node->children)) return true;
        if (matches || value == nullptr) current_.clear();
      } else if (name == "DOCUMENTATION" && !code_.empty() && current_ == code_) {
        found = WithCrLf(DirectText(node));
        return true;
      }
    }
    return false;
  }

  std::string found;

 private:
  const std::string& code_;
  std::string current_;
};

}  // namespace

bool PrepareUpoXML(const std::string& UpoFileName, const std::string& UpoData,
                   const std::string& JPKFileName, const std::string& PelnaNazwa,
                   const std::string& TaxOfficeSchema, std::string& ReceiptXML,
                   std::string& ErrText) {
  ReceiptXML.clear();
  ErrText.clear();
  const std::string fileName =
      JPKFileName.empty() ? std::string() : TrimControls(fs::path(JPKFileName).filename().string());
  std::string fullName = PelnaNazwa;
  if (fullName.empty() && platform::IsFile(JPKFileName)) {
    TJPKFileInfo reader(false);
    if (reader.MakeJPKInfo("", JPKFileName, ErrText)) {
      const TIdentyfikatorPodmiotuJPK& id = reader.Podmiot1().IdentyfikatorPodmiotu();
      fullName = id.PelnaNazwa();
      if (fullName.empty() && id.OsFiz() && !id.ImiePierwsze().empty() && !id.Nazwisko().empty())
        fullName = id.Nazwisko() + " " + id.ImiePierwsze();
    }
  }

  // Entities are not substituted and nothing outside the receipt is loaded; the predefined
  // entities and character references still read as their characters.
  constexpr int options = XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA;
  const platform::XmlDocPtr doc = !UpoData.empty()       ? ReadOutsideMemory(UpoData, options)
                                  : !UpoFileName.empty() ? ReadOutsideFile(UpoFileName, options)
                                                         : nullptr;
  if (doc) {
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (root != nullptr && UpperAscii(LocalName(root)) == "SIGNATURE") {
      ReceiptBuilder builder(fullName, fileName, TaxOfficeSchema, ReceiptXML, ErrText);
      builder.Search(xmlDocGetRootElement(doc.get()));
    } else {
      ErrText = "Nieprawidłowy format pliku xml UPO-JPK.";
    }
  }
  // Also when the receipt was not read: why (a refused entity declaration, say) leads the message.
  ErrText = TakeXmlErrors() + ErrText;
  if (!ReceiptXML.empty()) return true;
  if (ErrText.empty() || !doc) ErrText += kNoDataMessage;
  return false;
}

void FindFilesByMask(const std::string& Dir, const std::string& Mask, bool Recursive,
                     std::vector<std::string>* List) {
  if (List == nullptr) return;
  platform::TFilesList found;
  platform::FindFiles(Mask, platform::AddPathDelimiter(Dir), &found, nullptr, Recursive);
  for (int i = 0; i < found.Count(); ++i) List->push_back(found.GetItems(i).FullPath());
}

std::string FindTaxOfficeSchema(const std::string& Dir) {
  if (!platform::IsDirectory(Dir)) return {};
  std::vector<std::string> paths;
  FindFilesByMask(Dir, "KodyUrzedowSkarbowych_v*.xsd", true, &paths);
  if (paths.empty()) return {};
  return *std::max_element(paths.begin(), paths.end(), NaturalLess);
}

std::string GetTaxOfficeName(const std::string& Code, const std::string& SchemaPath) {
  if (!platform::IsFile(SchemaPath)) return Code;
  // The code list is read like any outside document: nothing it names is loaded.
  const platform::XmlDocPtr doc =
      ReadOutsideFile(SchemaPath, XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA | kQuietOptions);
  std::string result = Code;
  if (doc) {
    OfficeLookup lookup(Code);
    lookup.Walk(xmlDocGetRootElement(doc.get()));
    if (!lookup.found.empty()) result = "( " + Code + " ) " + lookup.found;
  }
  TakeXmlErrors();
  return result;
}

namespace {

// The module-wide component of the receipt pages and the turn that serves one call at a time.
// Never destroyed: FinalizeDLL and the module's exit path
// free the component, and a thread may still be making a page while the process exits.
struct ReceiptPages {
  std::mutex lock;  // guards `busy`, held only briefly
  std::condition_variable pageEnded;
  bool busy = false;  // a page is being made; only its call touches the component
  std::unique_ptr<TXMLToHTML> component;
};

ReceiptPages& Pages() {
  static platform::Immortal<ReceiptPages> pages;
  return *pages;
}

// While it lives, the calling thread's page is the one being made.
class PageTurn {
 public:
  PageTurn() : pages_(Pages()) {
    std::unique_lock guard(pages_.lock);
    pages_.pageEnded.wait(guard, [this] { return !pages_.busy; });
    pages_.busy = true;
  }
  ~PageTurn() {
    {
      const std::lock_guard guard(pages_.lock);
      pages_.busy = false;
    }
    pages_.pageEnded.notify_all();
  }
  PageTurn(const PageTurn&) = delete;
  PageTurn& operator=(const PageTurn&) = delete;

 private:
  ReceiptPages& pages_;
};

}  // namespace

void FreeReceiptComponent() {
  ReceiptPages& pages = Pages();
  // A page the stop path stopped ends within a second; one still there after the stop path's
  // bound is a fault, and keeps the component it works with.
  const std::chrono::milliseconds bound = platform::WorkEndBound();
  std::unique_lock guard(pages.lock);
  if (!pages.pageEnded.wait_for(guard, bound, [&] { return !pages.busy; })) {
    platform::ReportGivingUp("a receipt page", 1, bound);
    return;
  }
  pages.component.reset();
}

std::string PrepareHTMLUPOPage(const std::string& upo, const std::string& jpkFileName) {
  std::unique_ptr<TXMLToHTML>& component = Pages().component;
  CallLoadInternetSettingsProc();
  if (!component) component = std::make_unique<TXMLToHTML>();
  component->SetBufferDir(DefaultBufferDir());
  component->SetMakeJpkUpo(true);
  component->SetReadOnlyDir(XsdFolder());
  const std::string taxOfficeSchema =
      FindTaxOfficeSchema(platform::AddPathDelimiter(component->ReadOnlyDir()));
  std::string receiptXML;
  std::string page;
  if (PrepareUpoXML("", upo, jpkFileName, "", taxOfficeSchema, receiptXML, page)) {
    component->SetXML(receiptXML);
    page = component->HTML("");
  }
  if (page.find("<html>") == std::string::npos) page = "<html>" + page + "</html>";
  return page;
}

bool PrepareHTMLUPO(const char* UPO, const char16_t* JPKFileName, std::u16string& page) noexcept {
  page.clear();
  try {
    const PageTurn turn;
    // FinalizeDLL and exit stop the page like any long-running work: its reads and downloads
    // end at once.
    const platform::RegisteredWork work;
    const ReadStopScope reads(&work.stopFlag());
    std::string html;
    try {
      html = PrepareHTMLUPOPage(platform::LocaleToUtf8(UPO), platform::Utf16ToUtf8(JPKFileName));
    } catch (const std::exception&) {
      if (!work.stopped()) throw;
    }
    // A stop fails the page's reads and downloads where they are: the page says it was stopped
    // rather than what failed.
    if (work.stopped()) html = kStoppedPage;
    page = platform::Utf8ToUtf16(html);
    return true;
  } catch (const std::exception& error) {
    // The page tells why there is none (a registry file that cannot be read, for one).
    try {
      page = platform::Utf8ToUtf16("<html>" + std::string(kNoDataMessage) + "<br>" +
                                   HtmlEscape(error.what()) + "<br></html>");
    } catch (...) {
      page.clear();
    }
    return false;
  } catch (...) {
    page.clear();
    return false;
  }
}

}  // namespace qerlin::xml
