// The certificate-choice window's controls on GTK: the page of the stores' certificates (list
// box over the subject and issuer memos, both splitters draggable), the hidden-tab page of the
// authorizing data, and the bottom panel with Wybierz, Anuluj and the two filters.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "ui/cert_list_form.h"
#include "ui/gtk/widgets.h"

namespace qerlin::ui::gtk {

class GtkCertListView final : public CertListView {
 public:
  GtkCertListView();

  void Bind(TCertList_Form& form) override;
  void SetCertLines(const TCertificationLines& lines) override;
  int ItemIndex() override { return listBox_.ItemIndex(); }
  int32_t LineObject(int line) override { return listBox_.Object(line); }
  void SetSubjectText(const std::string& text) override { memo1_.SetText(text); }
  void SetIssuerText(const std::string& text) override { memo2_.SetText(text); }
  bool QualifiedOnly() override { return qualifiedOnly_.Checked(); }
  bool ActiveOnly() override { return activeOnly_.Checked(); }
  CertListPage ActivePage() override {
    return static_cast<CertListPage>(std::max(pages_.ActivePage(), 0));
  }
  void SetAuthDataTabVisible(bool visible) override;
  bool AuthDataTabVisible() override;
  std::string EditText(CertListEdit edit) override { return Labelled(edit).edit().Text(); }
  void SetEditText(CertListEdit edit, const std::string& text) override {
    Labelled(edit).edit().SetText(text);
  }
  void SetEditCaption(CertListEdit edit, const std::string& caption) override {
    Labelled(edit).SetCaption(caption);
  }
  void FocusEdit(CertListEdit edit) override { Labelled(edit).edit().SetFocus(); }
  bool ShowModal() override { return form_.ShowModal() == ModalResult::mrOk; }
  void PlaceOver(WindowHandle parent) override { form_.PlaceOver(parent); }
  bool Destroyed() override { return form_.Destroyed(); }

  // The controls, by their designed names (tests and screenshots drive them).
  Form& form() { return form_; }
  PageControl& pageControl1() { return pages_; }
  ListBox& listBox1() { return listBox_; }
  Memo& memo1() { return memo1_; }
  Memo& memo2() { return memo2_; }
  Button& ok() { return okButton_; }
  Button& cancel() { return cancelButton_; }
  CheckBox& cQualifiedOnly() { return qualifiedOnly_; }
  CheckBox& cActiveOnly() { return activeOnly_; }
  LabelledEdit& Labelled(CertListEdit edit);

 private:
  // The constructor's steps: the dialog's frame, the buttons and filters, the two pages.
  void SetUpWindow();
  void BuildBottomPanel();
  void BuildPages();
  void BuildCertPage(Panel& tsCert, int pageHeight);
  void BuildAuthDataPage(Panel& tsAuthData);

  Form form_;
  PageControl pages_;  // PageControl1: tsCert, tsAuthData
  Splitter splitter1_;
  Splitter splitter2_;
  ListBox listBox_;  // ListBox1
  Memo memo1_;
  Memo memo2_;
  LabelledEdit nipPesel_;
  LabelledEdit imie_;
  LabelledEdit nazwisko_;
  LabelledEdit dataUrodzenia_;
  LabelledEdit kwota_;
  Panel bottomPanel_;    // Panel4
  Button okButton_;      // Button1, "Wybierz"
  Button cancelButton_;  // Button2, "Anuluj"
  CheckBox qualifiedOnly_;
  CheckBox activeOnly_;
};

}  // namespace qerlin::ui::gtk
