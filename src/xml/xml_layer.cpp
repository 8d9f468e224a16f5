#include "xml/xml_layer.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/system_facts.h"
#include "settings/create_http.h"
#include "xml/xml_libraries.h"

namespace qerlin::xml {

namespace {

// Where the proxy-settings dialog keeps the connection settings.
constexpr const char* kSettingsKey = "Software\\Veskor\\Internet";
constexpr const char* kSettingsValue = "Settings";
constexpr const char* kNoConnectionLine = "Brak aktywanego połączenia z internetem.<br>";

struct LayerState {
  std::mutex lifecycle;  // orders set-ups and tear-downs; never taken under `mutex`
  std::mutex mutex;      // every field below
  int32_t useCount = 0;
  bool keep = false;
  std::optional<std::vector<std::string>> errors;  // exists only while the layer is up
  RememberedPosition remembered;
  std::shared_ptr<settings::THaldenLIBInternetSettings> settings;
  std::shared_ptr<settings::TMainIdHTTP> http;
  std::string bufferDir;
  std::string readOnlyDir;
  std::optional<std::string> xsdFolderForTesting;
  std::optional<std::string> bufferFolderForTesting;
};

// Never destroyed: threads that outlive the module's static objects may still ask.
LayerState& State() {
  static auto* state = new LayerState;
  return *state;
}

std::atomic<bool> g_cancel{false};

bool UpLocked(const LayerState& s) { return s.useCount > 0 || s.keep; }

struct Connection {
  std::shared_ptr<settings::THaldenLIBInternetSettings> settings;
  std::shared_ptr<settings::TMainIdHTTP> http;
};

Connection ReadConnection() {
  auto stored = std::make_shared<settings::THaldenLIBInternetSettings>();
  const std::optional<std::string> text =
      platform::Registry().readString(kSettingsKey, kSettingsValue);
  stored->SetasString(text.value_or(""));
  std::shared_ptr<settings::TMainIdHTTP> http = settings::CreateHTTP(stored.get(), false);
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
  std::string bufferDir;
  try {
    EnsureXmlLibraries();
    connection = ReadConnection();
    bufferDir = DefaultBufferDir();
  } catch (...) {
    std::lock_guard guard(s.mutex);
    if (!keep) --s.useCount;
    throw;
  }
  std::lock_guard guard(s.mutex);
  if (keep) s.keep = true;
  g_cancel = false;
  s.errors.emplace();
  s.settings = std::move(connection.settings);
  s.http = std::move(connection.http);
  s.bufferDir = std::move(bufferDir);
}

void StopXmlLib(bool keep) {
  LayerState& s = State();
  std::lock_guard order(s.lifecycle);
  // Dropped after the lock is released: a client another thread still uses lives on in its
  // hands until that request ends.
  Connection dropped;
  std::optional<std::vector<std::string>> droppedErrors;
  std::lock_guard guard(s.mutex);
  if (keep) {
    s.keep = false;
  } else {
    --s.useCount;
  }
  if (UpLocked(s)) return;
  dropped.http = std::move(s.http);
  dropped.settings = std::move(s.settings);
  droppedErrors = std::exchange(s.errors, std::nullopt);
}

bool XmlLayerUp() {
  std::lock_guard guard(State().mutex);
  return State().errors.has_value();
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
  if (State().errors) State().errors->push_back(std::move(line));
}

void InsertXmlError(std::string line) {
  std::lock_guard guard(State().mutex);
  if (auto& errors = State().errors) errors->insert(errors->begin(), std::move(line));
}

void AddXmlErrorOnce(const std::string& line) {
  std::lock_guard guard(State().mutex);
  auto& errors = State().errors;
  if (errors && std::find(errors->begin(), errors->end(), line) == errors->end())
    errors->push_back(line);
}

int32_t XmlErrorCount() {
  std::lock_guard guard(State().mutex);
  return State().errors ? static_cast<int32_t>(State().errors->size()) : 0;
}

std::string XmlErrorText() {
  std::lock_guard guard(State().mutex);
  std::string text;
  if (State().errors) {
    for (const std::string& line : *State().errors) text += line + "\r\n";
  }
  return text;
}

void ClearXmlErrors() {
  std::lock_guard guard(State().mutex);
  if (State().errors) State().errors->clear();
  State().remembered = RememberedPosition{};
}

std::string TakeXmlErrors() {
  std::lock_guard guard(State().mutex);
  LayerState& s = State();
  if (!s.errors) return {};
  std::string text;
  for (const std::string& line : *s.errors) text += line + "\r\n";
  s.errors->clear();
  s.remembered = RememberedPosition{};
  return text;
}

void EmptyXmlErrorList() {
  std::lock_guard guard(State().mutex);
  if (State().errors) State().errors->clear();
}

void AppendComposedXmlError(const std::function<std::string(RememberedPosition&)>& compose) {
  std::lock_guard guard(State().mutex);
  LayerState& s = State();
  if (!s.errors) return;
  std::string line = compose(s.remembered);
  if (!line.empty()) s.errors->push_back(std::move(line));
}

std::atomic<bool>& XmlCancelFlag() { return g_cancel; }

std::string BufferDir() {
  std::lock_guard guard(State().mutex);
  return State().bufferDir;
}

void SetBufferDir(const std::string& folder) {
  std::string value = platform::AddPathDelimiter(folder);
  std::lock_guard guard(State().mutex);
  State().bufferDir = std::move(value);
}

std::string ReadOnlyDir() {
  std::lock_guard guard(State().mutex);
  return State().readOnlyDir;
}

void SetReadOnlyDir(const std::string& folder) {
  std::string value = platform::AddPathDelimiter(folder);
  std::lock_guard guard(State().mutex);
  State().readOnlyDir = std::move(value);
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

std::shared_ptr<settings::TMainIdHTTP> XmlHTTP() {
  std::lock_guard guard(State().mutex);
  return State().http;
}

void ReplaceXmlInternetSettings(std::unique_ptr<settings::THaldenLIBInternetSettings> replacement) {
  LayerState& s = State();
  std::lock_guard order(s.lifecycle);
  if (!XmlLayerUp()) return;
  std::shared_ptr<settings::THaldenLIBInternetSettings> newSettings = std::move(replacement);
  std::shared_ptr<settings::TMainIdHTTP> newHttp;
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
  std::lock_guard guard(State().mutex);
  State().bufferDir.clear();
  State().readOnlyDir.clear();
  State().remembered.file.clear();
}

void SetXsdFolderForTesting(std::optional<std::string> folder) {
  std::lock_guard guard(State().mutex);
  State().xsdFolderForTesting = std::move(folder);
}

void SetDefaultBufferDirForTesting(std::optional<std::string> folder) {
  std::lock_guard guard(State().mutex);
  State().bufferFolderForTesting = std::move(folder);
}

}  // namespace qerlin::xml
