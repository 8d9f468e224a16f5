#include "engine/xml_validation.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include "credentials/last_error.h"
#include "engine/engine.h"
#include "platform/files/file_search.h"
#include "platform/files/regular_file.h"
#include "platform/immortal.h"
#include "platform/loop/stop_path.h"
#include "platform/text/text.h"
#include "settings/settings_hook.h"
#include "xml/file_name_check.h"
#include "xml/html_text.h"
#include "xml/schema_cache.h"
#include "xml/schema_validation.h"
#include "xml/xml_layer.h"

namespace qerlin {

namespace {

namespace fs = std::filesystem;

const char* const kWaitText = "Należy poczekać na zakończenie trwającego wątku sprawdzania XML";
const char* const kBreakText = "Sprawdzanie danych XML zostało przerwane.";

struct ValidationState {
  std::mutex mutex;
  // A validation call holds the one slot from its first step on, also while it still copies its
  // text and schemas: a break meanwhile is kept for it (breakRequested).
  bool claimed = false;
  bool breakRequested = false;
  // Its thread, once started.
  std::shared_ptr<TValidateXMLThread> thread;
};

ValidationState& State() {
  static platform::Immortal<ValidationState> state;
  return *state;
}

// Holds the one validation slot for an export call and empties it on every way out.
class ValidationSlot {
 public:
  // False when a validation runs already.
  bool Claim() {
    std::lock_guard guard(State().mutex);
    if (State().claimed) return false;
    State().claimed = true;
    State().breakRequested = false;
    claimed_ = true;
    return true;
  }
  // Hands the validation's thread to XMLValidateBreak; false when a break came first.
  bool Install(std::shared_ptr<TValidateXMLThread> thread) {
    std::lock_guard guard(State().mutex);
    if (State().breakRequested) return false;
    State().thread = std::move(thread);
    return true;
  }
  ~ValidationSlot() {
    if (!claimed_) return;
    std::shared_ptr<TValidateXMLThread> thread;
    {
      std::lock_guard guard(State().mutex);
      thread = std::move(State().thread);
      State().claimed = false;
      State().breakRequested = false;
    }
    if (thread) {
      thread->Terminate();
      thread->Join();
    }
  }

 private:
  bool claimed_ = false;
};

// The supplied schemas go into the buffer folder, except the "schemat_" ones, which the
// validator reads from the read-only folder; a file already there is never replaced.
void CopySuppliedSchemas(const std::string& xsdFolder, const std::string& bufferDir) {
  try {
    platform::TFilesList files;
    platform::FindFiles("*.xsd", xsdFolder, &files, nullptr, false);
    for (int i = 0; i < files.Count(); ++i) {
      const std::string& path = files.GetItems(i).FullPath();
      const std::string name = fs::path(path).filename().string();
      if (platform::StartsWithIgnoreAsciiCase(name, "schemat_")) continue;
      std::error_code ec;
      if (fs::exists(fs::symlink_status(bufferDir + name, ec))) continue;
      // Only regular files: a link is neither followed nor copied.
      platform::CopyRegularFile(path, bufferDir + name, false);
    }
  } catch (const std::exception&) {
    // A failed copy leaves the validator to find (or fetch) the schema itself.
  }
}

// The length of the NUL-terminated `text`, measured a piece at a time so that a stop reaches the
// measuring of a large text too; nullopt once `stop` is set.
std::optional<size_t> LengthUnlessStopped(const char* text, const std::atomic<bool>& stop) {
  constexpr size_t kPiece = size_t{1} << 20;
  size_t length = 0;
  for (;;) {
    if (stop) return std::nullopt;
    const size_t piece = strnlen(text + length, kPiece);
    length += piece;
    if (piece < kPiece) return length;
  }
}

// The report line of a failure the validator did not expect: the internal-failure text and
// what failed.
std::string FailureLine(const std::string& what) {
  std::string line = "<strong>Błąd walidacji wewnętrznej.<br></strong>";
  if (!what.empty()) line += xml::HtmlEscape(what) + "<br>";
  return line;
}

}  // namespace

// ---- TValidateXMLThread ----

TValidateXMLThread::TValidateXMLThread(std::string xmlFilePath, const char* xmlText,
                                       std::string bufferDir, std::string readOnlyDir,
                                       std::shared_ptr<platform::EventLoop> waiter)
    : FxlmFilePath(std::move(xmlFilePath)),
      FxmlText(xmlText),
      FBufferDir(std::move(bufferDir)),
      FReadOnlyDir(std::move(readOnlyDir)),
      waiter_(std::move(waiter)) {}

TValidateXMLThread::~TValidateXMLThread() {
  Terminate();
  Join();
}

void TValidateXMLThread::Start() {
  // FinalizeDLL and exit stop it as they stop sessions; a break and they reach its downloads.
  // Once they began (after this call had), nothing starts.
  if (!thread_.start(
          &stop_, [this] { Terminate(); }, [this] { Execute(); }))
    Terminate();
}

void TValidateXMLThread::Execute() {
  errText_.clear();
  try {
    std::optional<size_t> length = 0;
    if (FxmlText != nullptr) length = LengthUnlessStopped(FxmlText, stop_);
    // A stop while the text was measured ends the validation before it began.
    if (length) {
      const std::string_view text(FxmlText != nullptr ? FxmlText : "", *length);
      returnValue_ =
          xml::ValidateXmlWithSchema(FxlmFilePath, text, FBufferDir, FReadOnlyDir, errText_, &stop_)
              ? 1
              : 0;
    }
  } catch (const std::exception& error) {
    // The report holds what was found until the failure, and the failure.
    returnValue_ = 0;
    errText_ += FailureLine(error.what());
  } catch (...) {
    returnValue_ = 0;
    errText_ += FailureLine("");
  }
  finished_ = true;
  if (auto waiting = waiter_.lock()) waiting->wakeUp();
}

void TValidateXMLThread::Terminate() {
  if (finished_) return;
  terminated_ = true;
  stop_ = true;
  if (auto waiting = waiter_.lock()) waiting->wakeUp();
}

void TValidateXMLThread::Join() {
  // Not bounded: the thread may still read the host's text, which must stay until it has
  // ended; stopped, it ends within a second.
  thread_.join(std::chrono::steady_clock::time_point::max(), {});
}

// ---- Exports ----

namespace {

bool ValidateXmlCall(bool fileInput, const char* xml, const char16_t* fileName,
                     std::optional<std::string>& report) {
  ValidationSlot slot;
  if (!slot.Claim()) {
    JPKSetLastError(-1, kWaitText);
    return false;
  }
  if (fileInput && fileName == nullptr) return false;
  CallLoadInternetSettingsProc();

  const std::string path = fileInput ? platform::Utf16ToUtf8(fileName) : std::string();
  // The host's text is read by the validation's thread, where a break reaches its reading too;
  // this call waits for that thread, so the text stays the host's throughout.
  const char* text = fileInput ? nullptr : xml;
  if (fileInput) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
      report = "Brak pliku: " + xml::HtmlEscape(path) + "!";
      return false;
    }
  }
  const std::string bufferDir = xml::DefaultBufferDir();
  const std::string readOnlyDir = xml::XsdFolder();
  CopySuppliedSchemas(readOnlyDir, bufferDir);

  const std::shared_ptr<platform::EventLoop> loop = platform::CurrentLoop();
  auto thread = std::make_shared<TValidateXMLThread>(path, text, bufferDir, readOnlyDir, loop);
  if (!slot.Install(thread)) {
    report = kBreakText;
    return false;
  }
  thread->Start();
  // One event per turn; the thread wakes the loop when it finishes or is ended.
  while (!thread->Finished() && !thread->Terminated())
    loop->iterateBlocking(std::chrono::milliseconds(50));
  // The validator stops at its next read, stage or report line.
  thread->Join();

  if (thread->Terminated()) {
    report = kBreakText;
    return false;
  }
  report = thread->ErrText();
  return thread->ReturnValue() == 1;
}

}  // namespace

bool ValidateXml(bool fileInput, const char* xml, const char16_t* fileName,
                 std::optional<std::string>& report) {
  report.reset();
  try {
    return ValidateXmlCall(fileInput, xml, fileName, report);
  } catch (const std::exception& error) {
    // Every False has a report that says why.
    report = FailureLine(error.what());
    return false;
  }
}

bool XmlValidationRunning() {
  std::lock_guard guard(State().mutex);
  return State().claimed;
}

void BreakXmlValidation() {
  std::lock_guard guard(State().mutex);
  if (State().thread) {
    State().thread->Terminate();
  } else if (State().claimed) {
    State().breakRequested = true;
  }
}

bool ValidateFileName(const char16_t* fileName, std::optional<std::string>& report) {
  const xml::FileNameVerdict verdict =
      xml::CheckFileName(fileName != nullptr ? std::u16string(fileName) : std::u16string());
  if (verdict.report) report = platform::Utf16ToUtf8(*verdict.report);
  return verdict.passed;
}

// ---- Unit ----

void FinalizeXMLValidate() { xml::XmlLibDone(true); }

void StartXmlValidateUnit() { AddFinalizeDLL(FinalizeXMLValidate); }

}  // namespace qerlin
