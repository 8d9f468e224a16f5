// The validation exports' unit: one validation at a time on its own thread while the calling
// thread turns its loop, the break of a running validation (also of one that is still
// starting), the file-name check and the unit's finalisation.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/loop/event_loop.h"
#include "platform/loop/stop_path.h"

namespace qerlin {

// One validation: runs ValidateXmlWithSchema on its own thread. Ended by Terminate, which
// marks it and asks the validator to stop; the destructor waits for the thread.
class TValidateXMLThread {
 public:
  // `xmlText` (may be null) is the caller's NUL-terminated text: never copied, it is read by the
  // thread, from its first byte on within reach of a stop, and must stay until the thread has
  // been joined. `waiter` (may be null) is woken when the validation finishes or is terminated.
  TValidateXMLThread(std::string xmlFilePath, const char* xmlText, std::string bufferDir,
                     std::string readOnlyDir, std::shared_ptr<platform::EventLoop> waiter);
  ~TValidateXMLThread();
  TValidateXMLThread(const TValidateXMLThread&) = delete;
  TValidateXMLThread& operator=(const TValidateXMLThread&) = delete;

  void Start();
  // Marks the validation terminated, asks it to stop and wakes the waiter. Thread-safe.
  void Terminate();
  bool Terminated() const { return terminated_; }
  bool Finished() const { return finished_; }
  // Waits for the thread to end.
  void Join();
  // After Join: 1 for a valid document, else 0, and the report.
  int ReturnValue() const { return returnValue_; }
  const std::string& ErrText() const { return errText_; }

 private:
  void Execute();

  std::string FxlmFilePath;
  const char* FxmlText;
  std::string FBufferDir;
  std::string FReadOnlyDir;
  std::string errText_;
  int returnValue_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  const std::weak_ptr<platform::EventLoop> waiter_;
  platform::WorkThread thread_;
};

// XMLValidate (`fileInput` false: the UTF-8 text `xml`, empty for null) and XMLFileValidate
// (`fileInput` true: the file `fileName`). True for a valid document; `report` gets the report,
// except where the validation was refused or had no file name.
bool ValidateXml(bool fileInput, const char* xml, const char16_t* fileName,
                 std::optional<std::string>& report);
// XMLValidateBreak: ends a running validation; the waiting export then reports the break.
void BreakXmlValidation();
// Whether a validation runs now (or is starting).
bool XmlValidationRunning();
// FileNameValidate: `report` gets the failed rules, nothing for a null or empty name.
bool ValidateFileName(const char16_t* fileName, std::optional<std::string>& report);

// The unit's finalisation procedure (run by FinalizeDLL): the XML layer loses the keep user
// that validations left.
void FinalizeXMLValidate();
// Registers FinalizeXMLValidate.
void StartXmlValidateUnit();

}  // namespace qerlin
