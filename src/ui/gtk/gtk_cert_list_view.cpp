#include "ui/gtk/gtk_cert_list_view.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace qerlin::ui::gtk {

namespace {

constexpr int kCertListFontHeight = 12;
constexpr int kAmountFontHeight = 15;
constexpr int kBottomPanelHeight = 41;  // Panel4
constexpr int kPageControlHeight = kCertListClientHeight - kBottomPanelHeight;
constexpr int kDetailsHeight = 135;  // Panel2
constexpr int kMemo1Width = 290;
constexpr int kFiltersRight = 496 + 102;  // the check boxes' right edge
constexpr int kEditHeight = 22;
constexpr int kAmountEditHeight = 26;
constexpr int kPageCert = static_cast<int>(CertListPage::tsCert);
constexpr int kPageAuthData = static_cast<int>(CertListPage::tsAuthData);

int PreferredWidth(GtkWidget* widget) {
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_width(widget, &minimum, &natural);
  return natural;
}

int PreferredHeight(GtkWidget* widget) {
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height(widget, &minimum, &natural);
  return natural;
}

void SetFocusChain(Control& container, std::initializer_list<Control*> order) {
  GList* chain = nullptr;
  for (Control* control : order) chain = g_list_append(chain, control->widget());
  // Deprecated in favour of GTK 4's focus handling; GTK 3 has no other way to set the order.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_container_set_focus_chain(GTK_CONTAINER(container.widget()), chain);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_list_free(chain);
}

}  // namespace

GtkCertListView::GtkCertListView()
    : form_(kCertListFormCaption, kCertListClientWidth, kCertListClientHeight),
      splitter1_(Splitter::Direction::TopBottom),
      splitter2_(Splitter::Direction::LeftRight),
      nipPesel_(DesignedCaption(CertListEdit::eNIPPesel), 141, kEditHeight),
      imie_(DesignedCaption(CertListEdit::eImie), 141, kEditHeight),
      nazwisko_(DesignedCaption(CertListEdit::eNazwisko), 170, kEditHeight),
      dataUrodzenia_(DesignedCaption(CertListEdit::eDataUrodzenia), 146, kEditHeight),
      kwota_(DesignedCaption(CertListEdit::eKwota), 141, kAmountEditHeight),
      bottomPanel_(kCertListClientWidth, kBottomPanelHeight),
      okButton_("Wybierz"),
      cancelButton_("Anuluj"),
      qualifiedOnly_("&kwalifikowane"),
      activeOnly_("&aktywne") {
  SetUpWindow();
  BuildBottomPanel();
  BuildPages();
  pages_.SetActivePage(kPageCert);
}

void GtkCertListView::SetUpWindow() {
  form_.SetName("CertList_Form");
  form_.SetFont(kFormFont, kCertListFontHeight);
  // The system menu alone: a dialog's frame, without minimise and maximise buttons.
  form_.SetDialogBorder();
  gtk_window_set_position(GTK_WINDOW(form_.widget()), GTK_WIN_POS_CENTER);
}

void GtkCertListView::BuildBottomPanel() {
  form_.client().Put(bottomPanel_, 0, kPageControlHeight);
  okButton_.SetSize(75, 25);
  cancelButton_.SetSize(75, 25);
  bottomPanel_.Put(okButton_, 16, 8);
  bottomPanel_.Put(cancelButton_, 104, 8);
  // Anchored top right: a caption wider in the font at hand grows them to the left, and a taller
  // one moves the lower box up rather than out of the panel.
  const int filtersWidth = std::max(
      {102, PreferredWidth(qualifiedOnly_.widget()), PreferredWidth(activeOnly_.widget())});
  for (auto [box, top] : {std::pair{&qualifiedOnly_, 5}, std::pair{&activeOnly_, 21}}) {
    box->SetSize(102, 17);
    box->SetChecked(true);
    bottomPanel_.Put(*box, kFiltersRight - filtersWidth,
                     std::min(top, kBottomPanelHeight - PreferredHeight(box->widget())));
  }
  okButton_.SetModalResult(form_, ModalResult::mrOk);
  cancelButton_.SetModalResult(form_, ModalResult::mrCancel);
  form_.SetDefaultButton(okButton_);
  form_.SetCancelButton(cancelButton_);
  // The designed order, not the screen's: the filters stand higher than the buttons, so GTK's
  // own order would start with them.
  SetFocusChain(bottomPanel_, {&okButton_, &cancelButton_, &qualifiedOnly_, &activeOnly_});
}

void GtkCertListView::BuildPages() {
  // The pages fill the rest; their height is what the tabs leave in the window's font.
  pages_.SetSize(kCertListClientWidth, kPageControlHeight);
  form_.client().Put(pages_, 0, 0);
  Panel& tsCert = pages_.AddPage("Lista dostępnych &certyfikatów", kCertListClientWidth, 1);
  Panel& tsAuthData = pages_.AddPage("&Dane autoryzujące", kCertListClientWidth, 1);
  const int pageHeight =
      std::max(kDetailsHeight + 40, kPageControlHeight - PreferredHeight(pages_.Tab(kPageCert)));
  tsCert.SetSize(kCertListClientWidth, pageHeight);
  tsAuthData.SetSize(kCertListClientWidth, pageHeight);
  BuildCertPage(tsCert, pageHeight);
  BuildAuthDataPage(tsAuthData);
}

// tsCert: the list above the details, the subject beside the issuer.
void GtkCertListView::BuildCertPage(Panel& tsCert, int pageHeight) {
  listBox_.SetName("ListBox1");
  listBox_.SetItemHeight(14);
  memo1_.SetName("Memo1");
  memo2_.SetName("Memo2");
  splitter2_.SetPanes(memo1_, memo2_);
  splitter2_.SetPosition(kMemo1Width);
  splitter1_.SetPanes(listBox_, splitter2_);
  splitter1_.SetSize(kCertListClientWidth, pageHeight);
  tsCert.Put(splitter1_, 0, 0);
  int handle = 0;
  gtk_widget_style_get(splitter1_.widget(), "handle-size", &handle, nullptr);
  splitter1_.SetPosition(pageHeight - kDetailsHeight - handle);
}

// tsAuthData, in tab order.
void GtkCertListView::BuildAuthDataPage(Panel& tsAuthData) {
  nipPesel_.PlaceIn(tsAuthData, 12, 28);
  imie_.PlaceIn(tsAuthData, 12, 72);
  nazwisko_.PlaceIn(tsAuthData, 159, 72);
  dataUrodzenia_.PlaceIn(tsAuthData, 335, 72);
  kwota_.PlaceIn(tsAuthData, 12, 128);
  kwota_.edit().SetFont(kFormFont, kAmountFontHeight);
  nipPesel_.edit().SetName("eNIPPesel");
  imie_.edit().SetName("eImie");
  nazwisko_.edit().SetName("eNazwisko");
  dataUrodzenia_.edit().SetName("eDataUrodzenia");
  kwota_.edit().SetName("eKwota");
  // Tab follows the designed order, not the screen position: the list before its details, the
  // edits as the form asks for them.
  SetFocusChain(form_.client(), {&bottomPanel_, &pages_});
  SetFocusChain(splitter1_, {&listBox_, &splitter2_});
  SetFocusChain(tsAuthData, {&nipPesel_, &imie_, &nazwisko_, &dataUrodzenia_, &kwota_});
}

void GtkCertListView::Bind(TCertList_Form& form) {
  okButton_.OnClick([this, &form] {
    // The button's OK is set before the handler; a refusal keeps the window open.
    if (!form.OkClick()) form_.SetModalResult(ModalResult::mrNone);
  });
  qualifiedOnly_.OnClick([&form] { form.cActiveOnlyClick(); });
  activeOnly_.OnClick([&form] { form.cActiveOnlyClick(); });
  listBox_.OnClick([&form] { form.ListBox1Click(); });
  dataUrodzenia_.edit().OnKeyPress(
      [&form](char32_t& key) { return form.eDataUrodzeniaKeyPress(key); });
  dataUrodzenia_.edit().OnExit([&form] { form.eDataUrodzeniaExit(); });
  kwota_.edit().OnKeyPress([&form](char32_t& key) { return form.eKwotaKeyPress(key); });
  kwota_.edit().OnExit([&form] { form.eKwotaExit(); });
}

void GtkCertListView::SetCertLines(const TCertificationLines& lines) {
  listBox_.Clear();
  for (const auto& [line, index] : lines) listBox_.Add(line, index);
}

void GtkCertListView::SetAuthDataTabVisible(bool visible) {
  pages_.SetTabVisible(kPageAuthData, visible);
}

bool GtkCertListView::AuthDataTabVisible() { return pages_.TabVisible(kPageAuthData); }

LabelledEdit& GtkCertListView::Labelled(CertListEdit edit) {
  switch (edit) {
    case CertListEdit::eNIPPesel:
      return nipPesel_;
    case CertListEdit::eImie:
      return imie_;
    case CertListEdit::eNazwisko:
      return nazwisko_;
    case CertListEdit::eDataUrodzenia:
      return dataUrodzenia_;
    case CertListEdit::eKwota:
      break;
  }
  return kwota_;
}

}  // namespace qerlin::ui::gtk
