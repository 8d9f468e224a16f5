// The proxy-settings dialog: its settings object, how its controls follow the settings (three
// radio buttons: no proxy, the system's proxy, a proxy of the application's own), and the
// export's run of it (load, show, and on "Zapamiętaj" store and apply).
#pragma once

#include <functional>
#include <memory>

#include "settings/internet_settings.h"
#include "ui/internet_settings_view.h"

namespace qerlin::ui {

class THaldenLIBInternetSettingsForm {
 public:
  explicit THaldenLIBInternetSettingsForm(std::unique_ptr<InternetSettingsView> view);
  THaldenLIBInternetSettingsForm(const THaldenLIBInternetSettingsForm&) = delete;
  THaldenLIBInternetSettingsForm& operator=(const THaldenLIBInternetSettingsForm&) = delete;

  // Copies `settings` through their text form (null: the empty text); the controls follow. An
  // own proxy whose HTTPS pair is empty or the HTTP one again starts with "Tak samo jak dla http".
  void SetInternetSettings(const settings::THaldenLIBInternetSettings* settings);
  const settings::THaldenLIBInternetSettings& InternetSettings() const { return FInternetSettings; }

  // True when closed with "Zapamiętaj".
  bool ShowModal(WindowHandle parent) { return view_->ShowModal(parent); }
  InternetSettingsView& View() { return *view_; }

  // Brings the controls in line with the settings; does nothing while it runs already.
  void UpdateControls();
  // Any of the three radio buttons.
  void RBNoProxyClick();
  void cb_SameSettingsClick();
  // "Zapamiętaj" (OkClick): takes the choice, and for the own proxy what was typed, into the
  // settings. Fields that name no usable proxy (a bad address or port, control characters) are
  // refused with a message box, and false keeps the dialog open; addresses and ports are taken
  // trimmed, an IPv6 address in brackets.
  bool OkClick();
  // Run after a successful OkClick, before the dialog closes; a failure (std::exception) is
  // shown in a message box and keeps the dialog open.
  void OnStore(std::function<void(const settings::THaldenLIBInternetSettings&)> store) {
    store_ = std::move(store);
  }

 private:
  void TakeTypedProxy();
  bool Confirm();

  std::unique_ptr<InternetSettingsView> view_;
  settings::THaldenLIBInternetSettings FInternetSettings;
  bool FTrwaUpdateControls = false;
  std::function<void(const settings::THaldenLIBInternetSettings&)> store_;
};

// The export InternetSettingsForm: loads the stored settings (the settings hook's work), shows
// the dialog over `parent` and, when it is confirmed, stores the settings and applies them with
// force. Without a display nothing is shown, as if the dialog were cancelled.
void InternetSettingsForm(WindowHandle parent);

}  // namespace qerlin::ui
