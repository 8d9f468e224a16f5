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
  Button& ok() { return okButton_; }
  Button& cancel() { return cancelButton_; }

 private:
  // The constructor's steps: the "Proxy" page, the bottom panel, the handlers.
  void BuildProxyPage();
  void BuildBottomPanel();
  void ConnectHandlers();

  Form form_;
  PageControl pages_;    // PageControl1
  GroupBox proxyGroup_;  // GroupBox1
  // Holds the group's check while none of the three is checked (GTK checks one button of a group
  // always); never shown.
  RadioButton unchosen_;
  RadioButton RBNoProxy_;
  RadioButton RBProxySystem_;
  RadioButton RBSetProxyApp_;
  Label httpAddressLabel_;  // Label1
  Edit LEAdresHTTP_;
  Label httpPortLabel_;  // Label2
  Edit LEPortHTTP_;
  CheckBox cb_SameSettings_;
  Label lAdresHTTPs_;
  Edit LEAdresHTTPS_;
  Label lPortHTTPs_;
  Edit LEPortHTTPS_;
  GroupBox GBDodatkowe_;
  Label userLabel_;  // Label3
  Edit LEUser_;
  Label passwordLabel_;  // Label4
  Edit LEPass_;
  Panel bottomPanel_;    // p_Bottom
  Button okButton_;      // BitBtn1, "Zapamiętaj"
  Button cancelButton_;  // BitBtn2, "Anuluj"
  std::function<void()> onRadio_;
  std::function<void()> onSameSettings_;
  std::function<bool()> onOk_;
};

}  // namespace qerlin::ui::gtk
