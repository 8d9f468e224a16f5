// The thin GTK classes under a display (Xvfb in the test script), driven from the test: clicks,
// key presses and close requests are scheduled into the loop that the window turns.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gtk_test_support.h"
#include "platform/loop/message_box.h"
#include "ui/gtk/gtk_windows.h"
#include "ui/gtk/widgets.h"

namespace qerlin::test {
namespace {

using ui::gtk::Button;
using ui::gtk::Form;
using ui::gtk::ModalResult;

// Each test first runs the display requirement from gtk_test_support.h, so no test below touches
// GTK without a display (the test script gives it Xvfb).
class GtkWidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override { QERLIN_REQUIRE_DISPLAY(); }
  void TearDown() override {
    // Drops any message box service a test installed, such as BeepCounter or the GTK boxes, so it
    // cannot reach the next test; Settle then lets work the test left in the loop run first.
    platform::SetMessageBoxService(nullptr);
    Settle();
  }
};

// gdk_event_free unrefs the event's window, so the form's GdkWindow is referenced before being
// stored in the event and the form keeps its own reference. The form must be realized, or
// gtk_widget_get_window gives null; the Esc case only calls this while ShowModal runs.
void PressKey(Form& form, guint keyval) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.keyval = keyval;
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(form.widget())));
  gtk_widget_event(form.widget(), event);
  gdk_event_free(event);
}

// A dialog as the designed ones are: an edit, OK as the default button, Cancel for Esc.
struct Dialog {
  Form form{"Wybór", 300, 100};
  ui::gtk::Edit edit;
  Button ok{"Wybierz"};
  Button cancel{"Anuluj"};
  Dialog() {
    form.client().Put(edit, 10, 10);
    form.client().Put(ok, 10, 60);
    form.client().Put(cancel, 100, 60);
    // A button with a modal result sets that result on the form when clicked. Enter in the edit
    // reaches the default button and Esc reaches the cancel button, which is what the first test
    // relies on.
    ok.SetModalResult(form, ModalResult::mrOk);
    cancel.SetModalResult(form, ModalResult::mrCancel);
    form.SetDefaultButton(ok);
    form.SetCancelButton(cancel);
  }
};

// Each case builds a fresh Dialog so no result or visibility is left over from the one before.
// Closing by the close box counts as mrCancel, the same as Esc.
TEST_F(GtkWidgetsTest, AModalRunEndsByTheDefaultButtonTheCancelButtonOrTheCloseBox) {
  struct Case {
    const char* what;
    std::function<void(Dialog&)> act;
    ModalResult result;
  } cases[] = {
      {"Enter in the edit", [](Dialog& d) { gtk_widget_activate(d.edit.widget()); },
       ModalResult::mrOk},
      {"Esc", [](Dialog& d) { PressKey(d.form, GDK_KEY_Escape); }, ModalResult::mrCancel},
      {"the close box", [](Dialog& d) { gtk_window_close(GTK_WINDOW(d.form.widget())); },
       ModalResult::mrCancel},
      {"a click on Anuluj", [](Dialog& d) { d.cancel.Click(); }, ModalResult::mrCancel},
  };
  for (const auto& c : cases) {
    Dialog dialog;
    // The action has to be queued before ShowModal, which does not return until a result is set.
    // The reference to dialog stays valid because the run ends before dialog leaves scope.
    Later([&] { c.act(dialog); });
    EXPECT_EQ(dialog.form.ShowModal(), c.result) << c.what;
    EXPECT_FALSE(dialog.form.Visible()) << c.what;
  }
}

TEST_F(GtkWidgetsTest, AClickHandlerCanKeepAModalWindowOpen) {
  Dialog dialog;
  int clicks = 0;
  // Setting mrNone from the handler cancels the result the click set, so the modal run goes on.
  // The nested Later queues the second click only after the first has been handled; that click
  // keeps mrOk and ends the run, so clicks is 2.
  dialog.ok.OnClick([&] {
    // The button's result is set before the handler runs; the first click is refused.
    EXPECT_EQ(dialog.form.GetModalResult(), ModalResult::mrOk);
    if (++clicks == 1) dialog.form.SetModalResult(ModalResult::mrNone);
  });
  Later([&] {
    dialog.ok.Click();
    Later([&] { dialog.ok.Click(); });
  });
  EXPECT_EQ(dialog.form.ShowModal(), ModalResult::mrOk);
  EXPECT_EQ(clicks, 2);
}

TEST_F(GtkWidgetsTest, TheCloseQueryDecidesWhetherAWindowCloses) {
  Form form("Okno", 200, 100);
  form.SetCloseBox(false);
  bool allow = false;
  form.OnCloseQuery([&] { return allow; });
  form.Show();
  // The close requests are sent only once the window is mapped, so they reach a window that is on
  // screen.
  ASSERT_TRUE(TurnUntil([&] { return gtk_widget_get_mapped(form.widget()); }));
  gtk_window_close(GTK_WINDOW(form.widget()));
  // Lets the refused close request be handled before visibility is checked, so the check sees its
  // outcome.
  Settle();
  EXPECT_TRUE(form.Visible());
  allow = true;
  gtk_window_close(GTK_WINDOW(form.widget()));
  EXPECT_TRUE(TurnUntil([&] { return !form.Visible(); }));
  // SetCloseBox(false) only clears the deletable hint: the close requests above still reached the
  // close query.
  EXPECT_FALSE(gtk_window_get_deletable(GTK_WINDOW(form.widget())));
}

TEST_F(GtkWidgetsTest, ControlsHoldWhatTheFormsPutInThem) {
  Form form("Kontrolki", 500, 400);
  ui::gtk::PageControl pages;
  pages.SetSize(480, 300);
  form.client().Put(pages, 0, 0);
  ui::gtk::Panel& certificates = pages.AddPage("Lista dostępnych &certyfikatów", 470, 260);
  pages.AddPage("&Dane autoryzujące", 470, 260);
  // The tab is hidden before the form is shown; the checks after showing it confirm that showing
  // does not bring it back.
  pages.SetTabVisible(1, false);

  ui::gtk::ListBox list;
  list.SetSize(200, 100);
  list.SetItemHeight(14);
  certificates.Put(list, 0, 0);
  std::vector<int> clicked;
  // Add stores an integer with each line, and Object returns it for an index. SetItemIndex(1)
  // fires this handler once, which records 7.
  list.OnClick([&] { clicked.push_back(list.Object(list.ItemIndex())); });
  list.Add("Jan Kowalski", 3);
  list.Add("Anna Nowak", 7);
  list.SetItemIndex(1);

  ui::gtk::Memo memo;
  memo.SetSize(200, 60);
  certificates.Put(memo, 210, 0);
  memo.SetText("CN=Jan Kowalski\nO=Spółka");

  ui::gtk::RadioButton none("Bez proxy", nullptr);
  // The second radio button joins the first one's group, so checking it unchecks the first and
  // clicks only itself.
  ui::gtk::RadioButton own("Ustaw serwer proxy dla aplikacji", &none);
  int ownClicks = 0, noneClicks = 0;
  none.OnClick([&] { ++noneClicks; });
  own.OnClick([&] { ++ownClicks; });
  certificates.Put(none, 0, 110);
  certificates.Put(own, 0, 130);
  own.SetChecked(true);

  form.Show();
  ASSERT_TRUE(TurnUntil([&] { return gtk_widget_get_mapped(list.widget()); }));
  // The hidden tab stays hidden once shown, and its page can still be made active.
  EXPECT_FALSE(pages.TabVisible(1));
  EXPECT_FALSE(gtk_widget_get_mapped(pages.Tab(1)));
  pages.SetActivePage(1);
  Settle();
  EXPECT_EQ(pages.ActivePage(), 1);
  // The tabs are GtkButtons, so a click can be simulated on them directly.
  gtk_button_clicked(GTK_BUTTON(pages.Tab(0)));  // a click on the first tab
  EXPECT_EQ(pages.ActivePage(), 0);

  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Line(1), "Anna Nowak");
  EXPECT_EQ(clicked, std::vector<int>{7});
  list.Clear();  // refilling clicks nothing
  EXPECT_EQ(list.ItemIndex(), -1);
  EXPECT_EQ(clicked.size(), 1u);

  EXPECT_EQ(memo.Text(), "CN=Jan Kowalski\nO=Spółka");
  EXPECT_EQ(ownClicks, 1);  // the radio button that became checked clicks, its neighbour not
  EXPECT_EQ(noneClicks, 0);
  EXPECT_FALSE(none.Checked());
}

// Ignores every box and only counts beeps; the key filter rejects characters through the service's
// beep.
class BeepCounter final : public platform::MessageBoxService {
 public:
  void show(const platform::MessageBoxRecord&) override {}
  void beep() override { ++beeps; }
  int beeps = 0;
};

TEST_F(GtkWidgetsTest, AKeyFilterReplacesOrRejectsTypedCharactersOnly) {
  auto beeps = std::make_shared<BeepCounter>();
  platform::SetMessageBoxService(beeps);
  ui::gtk::Panel page(500, 200);
  ui::gtk::LabelledEdit date("&Data urodzenia", 146, 22);
  date.PlaceIn(page, 335, 72);
  // The "&" marking the mnemonic is not part of the label's text.
  EXPECT_EQ(date.label().Text(), "Data urodzenia");
  // A second line of hint grows the label upward; the edit keeps its place.
  date.SetCaption("&Data urodzenia\r\ndzień-miesiąc-rok");
  int left = 0, top = 0;
  gtk_container_child_get(GTK_CONTAINER(page.widget()), date.widget(), "x", &left, "y", &top,
                          nullptr);
  EXPECT_EQ(left, 335);
  // 22 is the edit's height, so the edit's top is still 72 after the taller label.
  EXPECT_EQ(top + date.Height() - 22, 72);
  EXPECT_EQ(date.label().Height(), 28);
  ui::gtk::Edit& edit = date.edit();
  // The filter gets each typed character by reference and may replace it; returning false rejects
  // it. For "1980.05/17", '.' and '/' become '-' and the digits pass, which gives "1980-05-17"
  // with no beep. The "x" is rejected with one beep and the text unchanged.
  edit.OnKeyPress([](char32_t& c) {
    if (c == '.' || c == ',' || c == '/') c = '-';
    return c == '-' || (c >= '0' && c <= '9');
  });
  int position = 0;
  gtk_editable_insert_text(GTK_EDITABLE(edit.widget()), "1980.05/17", -1, &position);
  EXPECT_EQ(edit.Text(), "1980-05-17");
  EXPECT_EQ(beeps->beeps, 0);
  gtk_editable_insert_text(GTK_EDITABLE(edit.widget()), "x", -1, &position);
  EXPECT_EQ(edit.Text(), "1980-05-17");
  EXPECT_EQ(beeps->beeps, 1);
  edit.SetText("dzień.miesiąc.rok");  // set by the program: not filtered
  EXPECT_EQ(edit.Text(), "dzień.miesiąc.rok");

  ui::gtk::Edit password;
  password.SetPasswordChar(U'*');
  EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(password.widget())));
}

// The bar is checked through GTK's fraction, not a 32-bit value: 1e12 of 4e12 gives 0.25. The
// INT64_MIN..INT64_MAX span does not fit in int64_t, so the midpoint is only checked to within
// 1e-9.
TEST_F(GtkWidgetsTest, AProgressBarShowsA64BitRangeAsAFraction) {
  ui::gtk::ProgressBar bar;
  bar.SetRange(0, 4'000'000'000'000);
  bar.SetPosition(1'000'000'000'000);
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar.widget())), 0.25);
  bar.SetRange(INT64_MIN, INT64_MAX);
  bar.SetPosition(0);
  EXPECT_NEAR(bar.Fraction(), 0.5, 1e-9);
  bar.SetPosition(INT64_MAX);
  EXPECT_DOUBLE_EQ(bar.Fraction(), 1.0);
}

TEST_F(GtkWidgetsTest, ATimerTicksOnTheHostLoopUntilDisabled) {
  int ticks = 0;
  std::unique_ptr<ui::gtk::Timer> timer;
  // The timer is declared before it is built so the handler can disable it. It stops on the third
  // tick, and ticks staying at 3 shows that no tick arrives after disabling.
  timer = std::make_unique<ui::gtk::Timer>(1, [&] {
    if (++ticks == 3) timer->SetEnabled(false);
  });
  timer->SetEnabled(true);
  EXPECT_TRUE(TurnUntil([&] { return !timer->Enabled(); }));
  EXPECT_EQ(ticks, 3);
}

TEST_F(GtkWidgetsTest, WindowOwnersAreTheX11TransientFor) {
  Form host("Program księgowy", 800, 600);
  Form window("Postęp", 400, 200);
  const ui::WindowHandle hostId = host.Handle();
  const ui::WindowHandle windowId = window.Handle();
  ASSERT_NE(hostId, 0u);
  // SetWindowOwner returns the previous owner: 0 the first time, then hostId when the owner is
  // cleared.
  EXPECT_EQ(ui::gtk::SetWindowOwner(windowId, hostId), 0u);
  EXPECT_EQ(ui::gtk::GetWindowOwner(windowId), hostId);
  EXPECT_EQ(ui::gtk::SetWindowOwner(windowId, 0), hostId);
  EXPECT_EQ(ui::gtk::GetWindowOwner(windowId), 0u);
  // An id that names no window reads as no owner and breaks nothing.
  EXPECT_EQ(ui::gtk::GetWindowOwner(0x3fffffe), 0u);
  EXPECT_EQ(ui::gtk::WindowRect(0x3fffffe).width, 0);

  // Placed over the host: centred, owned.
  host.MoveTo(100, 100);
  host.Show();
  // PlaceOver reads the host's rectangle, so the test waits until the host is mapped at its full
  // 800 width.
  ASSERT_TRUE(TurnUntil([&] { return ui::gtk::WindowRect(hostId).width == 800; }));
  window.PlaceOver(hostId);
  EXPECT_EQ(window.Owner(), hostId);
  EXPECT_EQ(ui::gtk::GetWindowOwner(windowId), hostId);
  const ui::Rect placed = window.Bounds();
  const ui::Rect parent = ui::gtk::WindowRect(hostId);
  // Centred: a 400-wide window over an 800-wide host whose left is 100 gets left 100 + (800 - 400)
  // / 2 = 300.
  EXPECT_EQ(placed.left, parent.left + (parent.width - placed.width) / 2);
  EXPECT_EQ(placed.top, parent.top + (parent.height - placed.height) / 2);
}

TEST_F(GtkWidgetsTest, AMessageBoxWaitsForItsOkButton) {
  // ShowMessageBox blocks until the box gets a response, so the queued lambda finds the box by its
  // widget name, reads its title and text, and answers OK.
  platform::SetMessageBoxService(ui::gtk::MakeGtkMessageBoxes());
  std::string title, text;
  Later([&] {
    GtkWidget* box = FindToplevel("QerlinMessageBox");
    ASSERT_NE(box, nullptr);
    title = gtk_window_get_title(GTK_WINDOW(box));
    gchar* shown = nullptr;
    g_object_get(box, "text", &shown, nullptr);
    // The "text" property is returned as a new copy that has to be g_free'd, and it can be null,
    // so it is checked before building a std::string.
    text = shown ? shown : "";
    g_free(shown);
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  });
  platform::ShowMessageBox(
      {"PrintUPO - Opcja w opracowaniu...", "UWAGA!", platform::MessageBoxIcon::Information});
  EXPECT_EQ(title, "UWAGA!");
  EXPECT_EQ(text, "PrintUPO - Opcja w opracowaniu...");
  EXPECT_EQ(FindToplevel("QerlinMessageBox"), nullptr);
  EXPECT_TRUE(platform::TakeRecordedMessageBoxes().empty());  // shown, not sunk
}

}  // namespace
}  // namespace qerlin::test
