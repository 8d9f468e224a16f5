// The proxy-settings dialog on GTK ("Ustawienia połączenia internetowego"): one page "Proxy"
// with the three radio buttons, the HTTP and HTTPS proxy fields, "Tak samo jak dla http" and the
// proxy credentials (the password masked), over a bottom panel with "Zapamiętaj" and "Anuluj".
#pragma once

#include <functional>

#include "ui/gtk/widgets.h"
#include "ui/internet_settings_view.h"

namespace qerlin::ui::gtk {

class GtkInternetSettingsView final : public InternetSettingsView {
 public:
  GtkInternetSettingsView();

  void CheckRadio(SettingsRadio radio) override { this->radio(radio).SetChecked(true); }
  bool RadioChecked(SettingsRadio radio) const override;
  void SetSameSettings(bool checked) override { cb_SameSettings_.SetChecked(checked); }
  bool SameSettings() const override { return cb_SameSettings_.Checked(); }
  void SetText(SettingsEdit edit, const std::string& text) override {
    this->edit(edit).SetText(text);
  }
  std::string Text(SettingsEdit edit) const override;
  void SetEnabled(SettingsControl control, bool enabled) override {
    this->control(control).SetEnabled(enabled);
  }
  bool ShowModal(WindowHandle parent) override;
  void OnRadioClick(std::function<void()> handler) override { onRadio_ = std::move(handler); }
  void OnSameSettingsClick(std::function<void()> handler) override {
    onSameSettings_ = std::move(handler);
  }
  void OnOkClick(std::function<bool()> handler) override { onOk_ = std::move(handler); }

  // The controls, for the screenshots and the tests that click them.
  Form& form() { return form_; }
  RadioButton& radio(SettingsRadio radio);
  Edit& edit(SettingsEdit edit);
  const Edit& edit(SettingsEdit edit) const;
  Control& control(SettingsControl control);
  CheckBox& sameSettings() { return cb_SameSettings_; }
  Button& ok() { return BitBtn1_; }
  Button& cancel() { return BitBtn2_; }

 private:
  Form form_;
  PageControl PageControl1_;
  GroupBox GroupBox1_;
  // Holds the group's check while none of the three is checked (GTK checks one button of a group
  // always); never shown.
  RadioButton unchosen_;
  RadioButton RBNoProxy_;
  RadioButton RBProxySystem_;
  RadioButton RBSetProxyApp_;
  Label Label1_;
  Edit LEAdresHTTP_;
  Label Label2_;
  Edit LEPortHTTP_;
  CheckBox cb_SameSettings_;
  Label lAdresHTTPs_;
  Edit LEAdresHTTPS_;
  Label lPortHTTPs_;
  Edit LEPortHTTPS_;
  GroupBox GBDodatkowe_;
  Label Label3_;
  Edit LEUser_;
  Label Label4_;
  Edit LEPass_;
  Panel p_Bottom_;
  Button BitBtn1_;
  Button BitBtn2_;
  std::function<void()> onRadio_;
  std::function<void()> onSameSettings_;
  std::function<bool()> onOk_;
};

}  // namespace qerlin::ui::gtk
