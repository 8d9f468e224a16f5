// What the proxy-settings dialog needs of its controls. The GTK backend implements it; without a
// display there is no view and the dialog is never shown. Every call is made on the host thread.
#pragma once

#include <functional>
#include <string>

#include "ui/progress_window.h"

namespace qerlin::ui {

enum class SettingsRadio { RBNoProxy, RBProxySystem, RBSetProxyApp };

enum class SettingsEdit { LEAdresHTTP, LEPortHTTP, LEAdresHTTPS, LEPortHTTPS, LEUser, LEPass };

// The controls whose enabled state the dialog sets.
enum class SettingsControl {
  LEAdresHTTP,
  LEPortHTTP,
  LEAdresHTTPS,
  LEPortHTTPS,
  cb_SameSettings,
  LEUser,
  LEPass,
  Label1,
  Label2,
  lAdresHTTPs,
  lPortHTTPs,
  Label3,
  Label4,
  GBDodatkowe,
};

class InternetSettingsView {
 public:
  virtual ~InternetSettingsView() = default;

  // Checks one radio button and unchecks the others. A radio button that becomes checked clicks,
  // whether the user or the program checked it; one that is checked already does not.
  virtual void CheckRadio(SettingsRadio radio) = 0;
  virtual bool RadioChecked(SettingsRadio radio) const = 0;
  // "Tak samo jak dla http". A change of its state clicks it, whoever made the change.
  virtual void SetSameSettings(bool checked) = 0;
  virtual bool SameSettings() const = 0;
  virtual void SetText(SettingsEdit edit, const std::string& text) = 0;
  virtual std::string Text(SettingsEdit edit) const = 0;
  virtual void SetEnabled(SettingsControl control, bool enabled) = 0;

  // Shows the dialog modally, owned by and centred over `parent` when it is not 0; true when it
  // was closed with "Zapamiętaj" (after that button's click handler ran).
  virtual bool ShowModal(WindowHandle parent) = 0;

  virtual void OnRadioClick(std::function<void()> handler) = 0;
  virtual void OnSameSettingsClick(std::function<void()> handler) = 0;
  // "Zapamiętaj", before the dialog closes; a handler that returns false keeps it open.
  virtual void OnOkClick(std::function<bool()> handler) = 0;
};

}  // namespace qerlin::ui
