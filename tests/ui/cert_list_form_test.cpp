// The certificate-choice window's handlers without a display: a recording view stands for the
// controls, message boxes go to the headless record, and the list comes from certificate stores
// the test makes.
#include "ui/cert_list_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/cert_store_fixture.h"
#include "platform/loop/message_box.h"
#include "platform/text/format_settings.h"

namespace qerlin::test {
namespace {

using platform::FormatSettings;
using ui::CertListEdit;
using ui::CertListPage;
using enum CertListEdit;

// The state the form's view reads and writes. It is shared through shared_ptr, so the test can
// still change the page, the selection and the edit texts after the form has taken ownership of
// the view. The defaults are: both filters on, the certificate page, and no selection.
struct RecordedControls {
  TCertificationLines lines;
  int refills = 0;
  int itemIndex = -1;
  std::string subject, issuer;
  bool qualifiedOnly = true, activeOnly = true;
  CertListPage page = CertListPage::tsCert;
  bool authDataTab = true;
  std::map<CertListEdit, std::string> texts, captions;
  std::vector<CertListEdit> focused;  // every move of the focus, in order
};

// Each override only reads or records RecordedControls. ShowModal returns false, and Bind and
// PlaceOver do nothing.
class RecordingView final : public ui::CertListView {
 public:
  explicit RecordingView(std::shared_ptr<RecordedControls> controls) : c_(std::move(controls)) {}
  void Bind(ui::TCertList_Form&) override {}
  void SetCertLines(const TCertificationLines& lines) override {
    c_->lines = lines;
    c_->itemIndex = -1;  // a refilled list has no selection
    ++c_->refills;
  }
  int ItemIndex() override { return c_->itemIndex; }
  // at() throws on a line outside the last list, instead of reading past it.
  int32_t LineObject(int line) override { return c_->lines.at(static_cast<size_t>(line)).second; }
  void SetSubjectText(const std::string& text) override { c_->subject = text; }
  void SetIssuerText(const std::string& text) override { c_->issuer = text; }
  bool QualifiedOnly() override { return c_->qualifiedOnly; }
  bool ActiveOnly() override { return c_->activeOnly; }
  CertListPage ActivePage() override { return c_->page; }
  void SetAuthDataTabVisible(bool visible) override { c_->authDataTab = visible; }
  bool AuthDataTabVisible() override { return c_->authDataTab; }
  // operator[] returns an empty text for an edit that was never written.
  std::string EditText(CertListEdit edit) override { return c_->texts[edit]; }
  void SetEditText(CertListEdit edit, const std::string& text) override { c_->texts[edit] = text; }
  void SetEditCaption(CertListEdit edit, const std::string& caption) override {
    c_->captions[edit] = caption;
  }
  void FocusEdit(CertListEdit edit) override { c_->focused.push_back(edit); }
  bool ShowModal() override { return false; }
  void PlaceOver(ui::WindowHandle) override {}

 private:
  std::shared_ptr<RecordedControls> c_;
};

// Date separator ".", decimal comma, and a space as the thousand separator; the captions and key
// filters below follow these.
FormatSettings Polish() {
  FormatSettings s{"dd.MM.yyyy", ".", ",", platform::kProcessTwoDigitYearWindow};
  s.ThousandSeparator = " ";
  return s;
}

FormatSettings Iso() { return {"yyyy-MM-dd", "-", ".", platform::kProcessTwoDigitYearWindow}; }

// Replaces the process-wide format settings for one scope and puts back what
// ReplaceProcessFormatSettings returned. This keeps the two blocks of the first test from leaking
// into each other or into later tests.
class ProcessFormat {
 public:
  explicit ProcessFormat(const FormatSettings& s)
      : previous_(platform::ReplaceProcessFormatSettings(s)) {}
  ~ProcessFormat() { platform::ReplaceProcessFormatSettings(previous_); }

 private:
  std::optional<FormatSettings> previous_;
};

class CertListFormTest : public CertStoreTest {
 protected:
  void SetUp() override {
    // Drains message boxes left by earlier cases, so Messages() sees only this test's boxes.
    platform::TakeRecordedMessageBoxes();
    Put("Root", "root.pem", root_.certificatePem());
  }
  void TearDown() override { platform::TakeRecordedMessageBoxes(); }

  // Issues a leaf from root_ into the "My" store, valid since 48 hours ago. `qualified` adds the
  // critical certificate policy below, and `expired` moves the end of validity to a day ago.
  void PutCertificate(const std::string& file, const std::string& name, bool qualified,
                      bool expired = false) {
    CertificateOptions o = Named(name);
    o.notBeforeOffset = -std::chrono::hours(48);  // valid since before today's midnight
    if (expired) o.notAfterOffset = -std::chrono::hours(24);
    if (qualified) o.extensions = {{"certificatePolicies", "critical,1.2.616.1.113527.2.5.1.3"}};
    Put("My", file, IssueCertificate(o, &root_).certificatePem());
  }

  // The window as the module makes it ready: authorizing-data tab shown, a list of its own.
  std::unique_ptr<ui::TCertList_Form> MakeForm() {
    // The form owns the view, while c_ still reaches the same controls.
    auto form = std::make_unique<ui::TCertList_Form>(std::make_unique<RecordingView>(c_));
    form->SetAuthDataShow(true);
    // A fresh certificate list each time, so no choice made through an earlier form carries over.
    list_ = std::make_shared<TCertList>("", roots());
    form->SetSignDataEDeklaracje(list_);
    return form;
  }

  void FillAuthData(const std::string& number, const std::string& firstName,
                    const std::string& surname, const std::string& birthDate,
                    const std::string& amount) {
    // Switches to the authorizing-data page and replaces every edit text, dropping any left from
    // an earlier row.
    c_->page = CertListPage::tsAuthData;
    c_->texts = {{eNIPPesel, number},
                 {eImie, firstName},
                 {eNazwisko, surname},
                 {eDataUrodzenia, birthDate},
                 {eKwota, amount}};
  }

  // Takes the recorded boxes, so each call returns only those shown since the previous call.
  static std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const auto& box : platform::TakeRecordedMessageBoxes()) texts.push_back(box.text);
    return texts;
  }

  // Each test gets a new CA, made when the fixture object is built.
  TestCertificate root_ = MakeCa();
  std::shared_ptr<RecordedControls> c_ = std::make_shared<RecordedControls>();
  std::shared_ptr<TCertList> list_;
};

TEST_F(CertListFormTest, HintsFollowTheProcessDecimalSeparatorAndShortDateFormat) {
  {
    ProcessFormat polish(Polish());
    auto form = MakeForm();
    EXPECT_EQ(c_->captions[eKwota], "&Kwota (zł,gr)");
    EXPECT_EQ(c_->captions[eDataUrodzenia], "&Data urodzenia\r\ndzień.miesiąc.rok");
    EXPECT_EQ(form->ZeroTx(), "zł,gr");
  }
  {
    ProcessFormat iso(Iso());
    auto form = MakeForm();
    EXPECT_EQ(c_->captions[eKwota], "&Kwota (zł.gr)");
    EXPECT_EQ(c_->captions[eDataUrodzenia], "&Data urodzenia\r\nrok-miesiąc-dzień");
  }
  // Runs of one letter count once; any other character stands for the date separator.
  const struct {
    const char* format;
    const char* separator;
    const char* hint;
  } cases[] = {
      {"M/d/yyyy", "/", "miesiąc/dzień/rok"},
      {"d.M.yy", ".", "dzień.miesiąc.rok"},
      {"dd'x'MM", "-", "dzień---miesiąc"},
      {"dD", ".", "dzieńdzień"},
      {"yyyy. MM. dd", ". ", "rok. . miesiąc. . dzień"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ui::NullDateText(c.format, c.separator), c.hint) << c.format;
}

TEST_F(CertListFormTest, TheEightChecksRunInOrderAndFocusTheEditThatFailed) {
  ProcessFormat polish(Polish());
  auto form = MakeForm();
  // Each row fills all five edits so that only the check under test fails. Whitespace alone (" ",
  // "\t") counts as empty. The unreadable number is quoted untrimmed, while the date and the
  // amount are quoted trimmed.
  const struct {
    const char* number;
    const char* firstName;
    const char* surname;
    const char* birthDate;
    const char* amount;
    const char* message;
    CertListEdit focus;
  } cases[] = {
      {"  ", "", "", "", "", "Należy wpisać NIP lub Pesel.", eNIPPesel},
      {" 8001011234-", "", "", "", "",
       "Numeru  8001011234- nie można rozpoznać ani jako NIP ani jako PESEL.", eNIPPesel},
      {"80010112345", " ", "", "", "", "Należy wpisać pierwsze imię.", eImie},
      {"80010112345", "Jan", "\t", "", "", "Należy wpisać nazwisko.", eNazwisko},
      {"80010112345", "Jan", "Kowalski", " ", "", "Należy datę urodzenia.", eDataUrodzenia},
      {"80010112345", "Jan", "Kowalski", " 1980-05-17 ", "",
       "Tekstu \"1980-05-17\" wpisanego jako datę urodzenia nie można rozpoznać.", eDataUrodzenia},
      {"80010112345", "Jan", "Kowalski", "17.05.1980", "",
       "Należy wpisać kwotę. Jeśli kwota wynosi 0 zł należy wpisać 0.", eKwota},
      {"80010112345", "Jan", "Kowalski", "17.05.1980", " 12.50 ",
       "Tekstu \"12.50\" wpisanego jako kwotę nie można rozpoznać.", eKwota},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    FillAuthData(c.number, c.firstName, c.surname, c.birthDate, c.amount);
    // Cleared on every round, so each refused click must move the focus exactly once.
    c_->focused.clear();
    EXPECT_FALSE(form->OkClick());
    EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(c_->focused, std::vector<CertListEdit>{c.focus});
  }
  // A refused confirmation leaves the selection at -1 and takes no authorizing data.
  EXPECT_EQ(list_->CertIndex(), -1);
  EXPECT_TRUE(list_->AuthData().IsEmpty());  // nothing was taken from a refused confirmation
}

TEST_F(CertListFormTest, ConfirmedAuthorizingDataKeepTheNumberAsTypedAndTakeTheOtherEmpty) {
  ProcessFormat polish(Polish());
  auto form = MakeForm();
  const struct {
    const char* number;
    const char* nip;
    const char* pesel;
  } cases[] = {
      {" 525-000-01-27 ", "525-000-01-27", ""},
      {"PL5250000127", "PL5250000127", ""},
      {"80010112345", "", "80010112345"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    // Sets a selection first, so the test shows that confirming the authorizing data resets it to
    // -1.
    list_->SetCertIndex(0);
    FillAuthData(c.number, " Jan ", "Kowalski ", "17.05.80", "1234,5");
    ASSERT_TRUE(form->OkClick()) << testing::PrintToString(Messages());
    EXPECT_EQ(list_->CertIndex(), -1);
    const TAuthData data = list_->AuthData();
    EXPECT_EQ(data.FNIP, c.nip);
    EXPECT_EQ(data.FPESEL, c.pesel);
    EXPECT_EQ(data.FImie, "Jan");
    EXPECT_EQ(data.FNazwisko, "Kowalski");
    EXPECT_EQ(data.FDataUrodzenia, platform::DayNumberFromDate(1980, 5, 17));
    // "1234,5" is stored in ten-thousandths: 1234.5 × 10000 = 12 345 000. "17.05.80" is read as
    // 1980 under the process's two-digit-year window.
    EXPECT_EQ(data.FKwota, 12'345'000);
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(CertListFormTest, ConfirmingACertificateClearsTheAuthorizingDataOfAnEarlierShowing) {
  ProcessFormat polish(Polish());
  PutCertificate("a-jan.pem", "Jan Kowalski", true);
  PutCertificate("b-anna.pem", "Anna Nowak", true);
  auto form = MakeForm();
  // Four lines: each of the two certificates is listed once per storage.
  ASSERT_EQ(c_->lines.size(), 4u);  // both, under the system's and the registry's storage

  FillAuthData("5250000127", "Jan", "Kowalski", "17.05.1980", "0");
  ASSERT_TRUE(form->OkClick());
  EXPECT_FALSE(list_->AuthData().IsEmpty());

  // The next showing: the certificate page, no line selected: the window stays, silently.
  c_->page = CertListPage::tsCert;
  // With no line selected, the click stays silent and keeps the data confirmed earlier.
  EXPECT_FALSE(form->OkClick());
  EXPECT_TRUE(Messages().empty());
  EXPECT_FALSE(list_->AuthData().IsEmpty());

  c_->itemIndex = 1;
  ASSERT_TRUE(form->OkClick());
  EXPECT_EQ(list_->CertIndex(), c_->lines[1].second);
  EXPECT_TRUE(list_->AuthData().IsEmpty());
  EXPECT_TRUE(list_->AuthData().FNIP.empty());
}

TEST_F(CertListFormTest, TheFiltersRefillTheListWithoutASelectionWhileTheMemosKeepTheirTexts) {
  PutCertificate("a-jan.pem", "Jan Kowalski", true);
  PutCertificate("b-anna.pem", "Anna Nowak", false);
  PutCertificate("c-ewa.pem", "Ewa Wiśniewska", true, /*expired=*/true);
  auto form = MakeForm();
  auto names = [&] {
    std::vector<std::string> shown;
    // The name is the text before the first " - " of each line.
    for (const auto& [line, index] : c_->lines) shown.push_back(line.substr(0, line.find(" - ")));
    return shown;
  };
  // Only Jan at first: Anna is not qualified and Ewa has expired.
  ASSERT_EQ(names(), (std::vector<std::string>{"Jan Kowalski", "Jan Kowalski"}));

  c_->itemIndex = 0;
  form->ListBox1Click();
  EXPECT_NE(c_->subject.find("Jan Kowalski"), std::string::npos);
  EXPECT_NE(c_->issuer.find("QerlinUI Test CA"), std::string::npos);
  const std::string subject = c_->subject;

  c_->qualifiedOnly = false;
  form->cActiveOnlyClick();
  // Without the qualified filter, Jan and Anna appear, each twice; the expired Ewa stays hidden.
  EXPECT_EQ(names().size(), 4u);
  EXPECT_EQ(c_->itemIndex, -1);
  form->ListBox1Click();  // "no selection", as a refill reports it, changes nothing
  EXPECT_EQ(c_->subject, subject);

  c_->activeOnly = false;
  form->cActiveOnlyClick();
  EXPECT_EQ(names().size(), 6u);
  c_->qualifiedOnly = true;
  form->cActiveOnlyClick();
  const std::vector<std::string> shown = names();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "Anna Nowak"), 0);
  EXPECT_EQ(shown.size(), 4u);
  // One fill when the form was made plus three clicks. Both check boxes are handled by
  // cActiveOnlyClick.
  EXPECT_EQ(c_->refills, 4);
}

TEST_F(CertListFormTest, LeavingTheEditsRewritesReadableDatesAndAmounts) {
  ProcessFormat polish(Polish());
  auto form = MakeForm();
  // Amounts are rounded to two decimals ("0,129" becomes "0,13"). Dates are zero-padded, with a
  // two-digit year expanded. An impossible date such as 31.02 or a differently formatted one is
  // left as typed.
  const struct {
    CertListEdit edit;
    const char* typed;
    const char* shown;
  } cases[] = {
      {eKwota, "12", "12,00"},
      {eKwota, " 12,5 ", "12,50"},
      {eKwota, "0,129", "0,13"},
      {eKwota, "-3", "-3,00"},
      {eKwota, "12.5", "12.5"},  // unreadable under a decimal comma: left as typed
      {eKwota, "", ""},
      {eDataUrodzenia, "17.5.1980", "17.05.1980"},
      {eDataUrodzenia, "1.2.03", "01.02.2003"},
      {eDataUrodzenia, "17.05.80", "17.05.1980"},
      {eDataUrodzenia, "31.02.1980", "31.02.1980"},
      {eDataUrodzenia, "1980-05-17", "1980-05-17"},
  };
  for (const auto& c : cases) {
    c_->texts[c.edit] = c.typed;
    if (c.edit == eKwota) form->eKwotaExit();
    else form->eDataUrodzeniaExit();
    EXPECT_EQ(c_->texts[c.edit], c.shown) << c.typed;
  }
}

TEST_F(CertListFormTest, KeyFiltersPassDigitsAndSeparatorsOnly) {
  ProcessFormat polish(Polish());
  auto form = MakeForm();
  // The key is passed by reference and may be rewritten. Every date separator typed becomes the
  // process's date separator. Backspace (8) passes both filters.
  const struct {
    bool amount;  // eKwota, else eDataUrodzenia
    char32_t key;
    bool passes;
    char32_t inserted;
  } cases[] = {
      {false, '.', true, '.'}, {false, ',', true, '.'},     {false, '-', true, '.'},
      {false, '/', true, '.'}, {false, '7', true, '7'},     {false, 8, true, 8},
      {false, 'a', false, 0},  {false, ' ', false, 0},      {false, U'ą', false, 0},
      {true, '0', true, '0'},  {true, ',', true, ','},      {true, ' ', true, ' '},
      {true, '.', false, 0},   {true, '-', false, 0},       {true, 'x', false, 0},
      {true, 8, true, 8},      {true, U'\u0130', false, 0},
  };
  for (const auto& c : cases) {
    char32_t key = c.key;
    const bool passes = c.amount ? form->eKwotaKeyPress(key) : form->eDataUrodzeniaKeyPress(key);
    EXPECT_EQ(passes, c.passes) << static_cast<uint32_t>(c.key) << (c.amount ? " amount" : " date");
    if (passes) {
      EXPECT_EQ(key, c.inserted) << static_cast<uint32_t>(c.key);
    }
  }

  // Under a date separator "-" a full stop types "-"; a separator beyond the first 256
  // characters (the narrow no-break space of Polish locales) lets nothing else through.
  FormatSettings other = Iso();
  other.ThousandSeparator = "\u202F";
  ProcessFormat iso(other);
  char32_t key = '.';
  EXPECT_TRUE(form->eDataUrodzeniaKeyPress(key));
  EXPECT_EQ(key, U'-');
  // Under the ISO settings, "/", the narrow no-break space and "," are refused in the amount,
  // while the decimal point "." passes.
  for (char32_t typed : {U'/', U'\u202F', U','}) {
    key = typed;
    EXPECT_FALSE(form->eKwotaKeyPress(key)) << static_cast<uint32_t>(typed);
  }
  key = '.';
  EXPECT_TRUE(form->eKwotaKeyPress(key));
}

TEST_F(CertListFormTest, AListCarryingAuthorizingDataFillsTheEditsAndLeavesThePage) {
  ProcessFormat polish(Polish());
  auto form = MakeForm();
  // Empty NIP, so the number edit takes the PESEL. The date is rewritten in the process's short
  // format, and the amount uses the decimal comma without padding to two decimals.
  auto list = std::make_shared<TCertList>("", roots());
  TAuthData data;
  data.SetAsComma(
      "NIP=,PESEL=80010112345,IMIEPIERWSZE=Jan,NAZWISKO=Kowalski,DATAURODZENIA=1980-05-17,"
      "KWOTA=1234.50");
  list->SetAuthData(data);
  c_->page = CertListPage::tsCert;
  form->SetSignDataEDeklaracje(list);
  EXPECT_EQ(c_->texts[eNIPPesel], "80010112345");
  EXPECT_EQ(c_->texts[eImie], "Jan");
  EXPECT_EQ(c_->texts[eNazwisko], "Kowalski");
  EXPECT_EQ(c_->texts[eDataUrodzenia], "17.05.1980");
  EXPECT_EQ(c_->texts[eKwota], "1234,5");
  EXPECT_EQ(c_->page, CertListPage::tsCert);
  EXPECT_TRUE(form->AuthDataShow());
}

}  // namespace
}  // namespace qerlin::test
