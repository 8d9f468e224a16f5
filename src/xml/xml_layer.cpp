#include "xml/xml_layer.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/files/paths.h"
#include "platform/files/registry.h"
#include "platform/immortal.h"
#include "platform/loop/stop_path.h"
#include "platform/system_facts.h"
#include "platform/thread_cache.h"
#include "settings/create_http.h"
#include "settings/internet_settings_registry.h"
#include "xml/xml_libraries.h"

namespace qerlin::xml {

namespace {

constexpr const char* kNoConnectionLine = "Brak aktywanego połączenia z internetem.<br>";

// One operation's report: its lines and where the structured sink's last line pointed, written
// while the layer was up for the `setUp`th time.
struct Report {
  std::vector<std::string> lines;
  RememberedPosition remembered;
  uint64_t setUp = 0;
};

struct LayerState {
  std::mutex lifecycle;  // orders set-ups and tear-downs; never taken under `mutex`
  std::mutex mutex;      // every field below
  int32_t useCount = 0;
  bool keep = false;
  bool up = false;
  // Counts the set-ups: a report written before the current one is gone with its layer.
  uint64_t setUps = 0;
  std::shared_ptr<settings::THaldenLIBInternetSettings> settings;
  std::shared_ptr<platform::TMainIdHTTP> http;
  std::optional<std::string> xsdFolderForTesting;
  std::optional<std::string> bufferFolderForTesting;
};

// Never destroyed: threads that outlive the module's static objects may still ask.
LayerState& State() {
  static platform::Immortal<LayerState> state;
  return *state;
}

std::atomic<bool> g_cancel{false};

bool UpLocked(const LayerState& s) { return s.useCount > 0 || s.keep; }

// The report of the calling thread's operation: an operation runs on one thread, so no operation
// reads or takes another's lines, and the report ends with its thread (a later thread, whatever
// its id, starts with none). Null while the layer is down, and once the thread's objects are gone
// (the main thread in the module's exit path). Under the layer's lock.
Report* OwnReportLocked(const LayerState& s) {
  if (!s.up) return nullptr;
  Report* report = platform::ThreadCache<Report>::Get();
  if (report != nullptr && report->setUp != s.setUps) *report = Report{{}, {}, s.setUps};
  return report;
}

void DropOwnReportLocked(const LayerState& s) {
  if (Report* report = OwnReportLocked(s)) *report = Report{{}, {}, s.setUps};
}

struct Connection {
  std::shared_ptr<settings::THaldenLIBInternetSettings> settings;
  std::shared_ptr<platform::TMainIdHTTP> http;
};

Connection ReadConnection() {
  auto stored = std::make_shared<settings::THaldenLIBInternetSettings>();
  std::optional<std::string> text;
  try {
    text = platform::Registry().readString(settings::kInternetKey, settings::kSettingsValue);
  } catch (const platform::RegistryDamaged& fault) {
    // The user's choice of proxy is unknown: no download goes around it.
    throw std::runtime_error(std::string(fault.what()) + " " +
                             settings::kOpenTheSettingsDialogText);
  }
  stored->SetasString(text.value_or(""));
  std::shared_ptr<platform::TMainIdHTTP> http = settings::CreateHTTP(stored.get(), false);
  return {std::move(stored), std::move(http)};
}

}  // namespace

void StartXmlLib(bool keep) {
  LayerState& s = State();
  std::lock_guard order(s.lifecycle);
  {
    std::lock_guard guard(s.mutex);
    const bool wasUp = UpLocked(s);
    if (!keep) ++s.useCount;
    if (wasUp) {
      if (keep) s.keep = true;
      return;
    }
  }
  Connection connection;
  try {
    EnsureXmlLibraries();
    connection = ReadConnection();
  } catch (...) {
    std::lock_guard guard(s.mutex);
    if (!keep) --s.useCount;
    throw;
  }
  std::lock_guard guard(s.mutex);
  if (keep) s.keep = true;
  g_cancel = false;
  s.up = true;
  ++s.setUps;
  s.settings = std::move(connection.settings);
  s.http = std::move(connection.http);
}

void StopXmlLib(bool keep) {
  LayerState& s = State();
  std::lock_guard order(s.lifecycle);
  // Dropped after the lock is released: a client another thread still uses lives on in its
  // hands until that request ends.
  Connection dropped;
  std::lock_guard guard(s.mutex);
  if (keep) {
    s.keep = false;
  } else {
    --s.useCount;
  }
  if (UpLocked(s)) return;
  dropped.http = std::move(s.http);
  dropped.settings = std::move(s.settings);
  s.up = false;
}

bool XmlLayerUp() {
  std::lock_guard guard(State().mutex);
  return State().up;
}

int32_t XmlLibUseCount() {
  std::lock_guard guard(State().mutex);
  return State().useCount;
}

bool XmlLibKeep() {
  std::lock_guard guard(State().mutex);
  return State().keep;
}

void AddXmlError(std::string line) {
  std::lock_guard guard(State().mutex);
  if (Report* report = OwnReportLocked(State())) report->lines.push_back(std::move(line));
}

void InsertXmlError(std::string line) {
  std::lock_guard guard(State().mutex);
  if (Report* report = OwnReportLocked(State()))
    report->lines.insert(report->lines.begin(), std::move(line));
}

void AddXmlErrorOnce(const std::string& line) {
  std::lock_guard guard(State().mutex);
  Report* report = OwnReportLocked(State());
  if (report && std::find(report->lines.begin(), report->lines.end(), line) == report->lines.end())
    report->lines.push_back(line);
}

int32_t XmlErrorCount() {
  std::lock_guard guard(State().mutex);
  const Report* report = OwnReportLocked(State());
  return report ? static_cast<int32_t>(report->lines.size()) : 0;
}

namespace {

std::string JoinedLines(const Report* report) {
  std::string text;
  if (report) {
    for (const std::string& line : report->lines) text += line + "\r\n";
  }
  return text;
}

}  // namespace

std::string XmlErrorText() {
  std::lock_guard guard(State().mutex);
  return JoinedLines(OwnReportLocked(State()));
}

void ClearXmlErrors() {
  std::lock_guard guard(State().mutex);
  DropOwnReportLocked(State());
}

std::string TakeXmlErrors() {
  std::lock_guard guard(State().mutex);
  std::string text = JoinedLines(OwnReportLocked(State()));
  DropOwnReportLocked(State());
  return text;
}

void EmptyXmlErrorList() {
  std::lock_guard guard(State().mutex);
  if (Report* report = OwnReportLocked(State())) report->lines.clear();
}

void AppendComposedXmlError(const std::function<std::string(RememberedPosition&)>& compose) {
  std::lock_guard guard(State().mutex);
  Report* report = OwnReportLocked(State());
  if (!report) return;
  std::string line = compose(report->remembered);
  if (!line.empty()) report->lines.push_back(std::move(line));
}

std::atomic<bool>& XmlCancelFlag() { return g_cancel; }

bool XmlWorkCancelled() { return g_cancel || platform::CurrentWorkStopped(); }

namespace {

// The folders a thread set outside every scope; null once the thread's objects are gone (the
// main thread in the module's exit path).
XmlFolders* ThreadFolders() { return platform::ThreadCache<XmlFolders>::Get(); }

// The folders of the calling thread's innermost scope; null outside every scope.
thread_local XmlFolders* t_scopedFolders = nullptr;

XmlFolders* OwnFolders() { return t_scopedFolders != nullptr ? t_scopedFolders : ThreadFolders(); }

}  // namespace

XmlFolderScope::XmlFolderScope(XmlFolders folders)
    : folders_{platform::AddPathDelimiter(folders.buffer),
               platform::AddPathDelimiter(folders.readOnly)},
      outer_(t_scopedFolders) {
  t_scopedFolders = &folders_;
}

XmlFolderScope::~XmlFolderScope() { t_scopedFolders = outer_; }

XmlFolders CurrentFolders() {
  const XmlFolders* folders = OwnFolders();
  return folders != nullptr ? *folders : XmlFolders{};
}

std::string BufferDir() { return CurrentFolders().buffer; }

void SetBufferDir(const std::string& folder) {
  if (XmlFolders* folders = OwnFolders()) folders->buffer = platform::AddPathDelimiter(folder);
}

std::string ReadOnlyDir() { return CurrentFolders().readOnly; }

void SetReadOnlyDir(const std::string& folder) {
  if (XmlFolders* folders = OwnFolders()) folders->readOnly = platform::AddPathDelimiter(folder);
}

std::string DefaultBufferDir() {
  {
    std::lock_guard guard(State().mutex);
    if (State().bufferFolderForTesting)
      return platform::AddPathDelimiter(*State().bufferFolderForTesting);
  }
  return platform::GetTempDir();
}

std::string XsdFolder() {
  {
    std::lock_guard guard(State().mutex);
    if (State().xsdFolderForTesting)
      return platform::AddPathDelimiter(*State().xsdFolderForTesting);
  }
  return ChooseXsdFolder(platform::AddPathDelimiter(platform::ModuleFolder()) + "Xsd/",
                         InstalledXsdFolder());
}

std::string InstalledXsdFolder() { return platform::AddPathDelimiter(QERLINUI_INSTALLED_XSD_DIR); }

std::string ChooseXsdFolder(const std::string& besideLibrary, const std::string& installed) {
  if (platform::IsDirectory(besideLibrary) || !platform::IsDirectory(installed))
    return besideLibrary;
  return installed;
}

std::shared_ptr<const settings::THaldenLIBInternetSettings> XmlInternetSettings() {
  std::lock_guard guard(State().mutex);
  return State().settings;
}

std::shared_ptr<platform::TMainIdHTTP> XmlHTTP() {
  std::lock_guard guard(State().mutex);
  return State().http;
}

void ReplaceXmlInternetSettings(std::unique_ptr<settings::THaldenLIBInternetSettings> replacement) {
  LayerState& s = State();
  std::lock_guard order(s.lifecycle);
  if (!XmlLayerUp()) return;
  std::shared_ptr<settings::THaldenLIBInternetSettings> newSettings = std::move(replacement);
  std::shared_ptr<platform::TMainIdHTTP> newHttp;
  if (newSettings) newHttp = settings::CreateHTTP(newSettings.get(), false);
  Connection dropped;
  std::lock_guard guard(s.mutex);
  dropped.settings = std::exchange(s.settings, std::move(newSettings));
  dropped.http = std::exchange(s.http, std::move(newHttp));
}

bool CheckInternetConnection() {
  if (platform::CurrentSystemFacts().internetConnected()) return true;
  AddXmlErrorOnce(kNoConnectionLine);
  return false;
}

void FinalizeXmlUnit() {
  StopXmlLib(true);
  SetBufferDir("");
  SetReadOnlyDir("");
  std::lock_guard guard(State().mutex);
  if (Report* report = OwnReportLocked(State())) report->remembered.file.clear();
}

#ifdef QERLINUI_TEST_HOOKS
void SetXsdFolderForTesting(std::optional<std::string> folder) {
  std::lock_guard guard(State().mutex);
  State().xsdFolderForTesting = std::move(folder);
}

void SetDefaultBufferDirForTesting(std::optional<std::string> folder) {
  std::lock_guard guard(State().mutex);
  State().bufferFolderForTesting = std::move(folder);
}
#endif  // QERLINUI_TEST_HOOKS

}  // namespace qerlin::xml
