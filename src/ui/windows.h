// The windows the submission exports talk to: the certificate-choice window and the progress
// window with one row per session. Without a display (and until the GTK windows are built) the
// headless backend stands in: a choice reads as cancelled, a progress row is kept but shown
// nowhere.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QerlinUI.h"
#include "certificates/auth_data.h"
#include "certificates/key_data.h"

namespace qerlin::ui {

using WindowHandle = uintptr_t;

// What the user chose in the certificate-choice window.
struct CertificateChoice {
  bool confirmed = false;             // closed with OK
  int32_t certIndex = -1;             // index into the window's certificate list, or -1
  IElXMLKeyInfoX509Data certificate;  // the chosen certificate (with its key), or null
  TAuthData authData;                 // authorizing data entered; empty when none
};

class CertificateChoiceWindow {
 public:
  virtual ~CertificateChoiceWindow() = default;
  // Shows the window modally, owned by and placed over `parent` when it is not 0.
  virtual CertificateChoice ShowModal(WindowHandle parent) = 0;
};

// One row per session of the progress window.
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  virtual void NewSession(void* session, const std::string& caption) = 0;
  // False when the session has no row.
  virtual bool RemoveSession(void* session) = 0;
  virtual bool SessionExists(void* session) const = 0;
  virtual int SessionCount() const = 0;
  // Shows the caption at once.
  virtual void SetCaption(void* session, const std::string& caption) = 0;
  virtual bool Visible() const = 0;
  virtual void Show() = 0;
  virtual WindowHandle Owner() const = 0;
  virtual void SetOwner(WindowHandle owner) = 0;
  virtual void PlaceOver(WindowHandle parent) = 0;
  // Worker thread: one progress call of the session's row; may set *userBreak.
  virtual void Progress(void* session, int64_t filesCount, int64_t currentFile, int64_t fileSize,
                        int64_t position, QBool* userBreak, int32_t err,
                        const std::string& text) = 0;
};

// The backend that makes the windows (headless unless a display backend is installed).
class WindowFactory {
 public:
  virtual ~WindowFactory() = default;
  virtual std::unique_ptr<CertificateChoiceWindow> MakeCertificateChoiceWindow() = 0;
  virtual std::unique_ptr<ProgressWindow> MakeProgressWindow() = 0;
};

WindowFactory& CurrentWindowFactory();
// Installs a backend (null: the headless one).
void SetWindowFactory(std::shared_ptr<WindowFactory> factory);

}  // namespace qerlin::ui
