// The windows the exports talk to: the certificate-choice window, the progress window with one
// row per session and the proxy-settings dialog. Without a display the headless backend stands
// in: a choice reads as cancelled, a progress row is kept but shown nowhere, the proxy-settings
// dialog is not shown.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QerlinUI.h"
#include "certificates/auth_data.h"
#include "certificates/key_data.h"
#include "certificates/store_certificate.h"
#include "ui/internet_settings_view.h"
#include "ui/progress_window.h"

namespace qerlin::ui {

// What the user chose in the certificate-choice window.
struct CertificateChoice {
  bool confirmed = false;           // closed with OK
  int32_t certIndex = -1;           // index into the window's certificate list, or -1
  StoreCertificateRef certificate;  // the chosen certificate of the stores, or null
  TAuthData authData;               // authorizing data entered; empty when none
  bool shown = true;                // false where no window could be shown (no display)
};

class CertificateChoiceWindow {
 public:
  virtual ~CertificateChoiceWindow() = default;
  // Shows the window modally, owned by and placed over `parent` when it is not 0.
  virtual CertificateChoice ShowModal(WindowHandle parent) = 0;
  // Destroyed from outside (e.g. by a session manager): its owner makes a new one to show.
  virtual bool Destroyed() { return false; }
};

// The backend that makes the windows (headless unless a display backend is installed).
class WindowFactory {
 public:
  virtual ~WindowFactory() = default;
  virtual std::unique_ptr<CertificateChoiceWindow> MakeCertificateChoiceWindow() = 0;
  virtual std::unique_ptr<ProgressWindow> MakeProgressWindow() = 0;
  // The controls of the proxy-settings dialog; null where no dialog can be shown.
  virtual std::unique_ptr<InternetSettingsView> MakeInternetSettingsView() { return nullptr; }
};

WindowFactory& CurrentWindowFactory();
// The backend without a display (what other backends fall back to).
WindowFactory& HeadlessWindowFactory();
// Installs a backend (null: the headless one).
void SetWindowFactory(std::shared_ptr<WindowFactory> factory);

}  // namespace qerlin::ui
