// Renders each window of the library to a PNG file, so that a person can look at them, and writes
// a receipt page (HTML) for scripts/screenshots to render; a picture of one colour alone fails it:
//   qerlin-screenshots <folder>
// Needs a display (scripts/screenshots runs it under Xvfb). With --check it only checks the PNG
// files it is given (the receipt pages' pictures):
//   qerlin-screenshots --check <PNG file>...
#include <gtk/gtk.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "QerlinUI.h"
#include "certificates/signing_cert_list.h"
#include "platform/loop/event_loop.h"
#include "platform/loop/message_box.h"
#include "platform/text/format_settings.h"
#include "platform/text/text.h"
#include "support/test_paths.h"
#include "support/test_pki.h"
#include "ui/cert_list_form.h"
#include "ui/gtk/gtk_cert_list_view.h"
#include "ui/gtk/gtk_internet_settings_view.h"
#include "ui/gtk/gtk_progress_views.h"
#include "ui/gtk/gtk_start.h"
#include "ui/gtk/gtk_windows.h"
#include "ui/internet_settings_form.h"
#include "ui/progress_form.h"
#include "xml/xml_layer.h"

namespace {

namespace fs = std::filesystem;
using qerlin::ui::TMultiProgressbarForm;

void* Session(int n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 * n)); }

void Settle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Turns the loop until the window is on screen and drawn (at most about two seconds).
void WaitShown(GtkWidget* window) {
  for (int turn = 0; turn < 200 && !gtk_widget_get_mapped(window); ++turn)
    g_main_context_iteration(nullptr, TRUE);
  gdk_display_sync(gtk_widget_get_display(window));
  Settle();
}

// Turns the loop until GTK has laid the window out and painted it after the last change (at most
// about two seconds): a window drawn while a size allocation is pending draws nothing at all.
void WaitPainted(GtkWidget* window) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
  if (clock == nullptr) return;
  bool painted = false;
  const gulong handler = g_signal_connect_swapped(
      clock, "after-paint", G_CALLBACK(+[](bool* flag) { *flag = true; }), &painted);
  // A paint follows even when nothing changed; the frame's layout comes before it.
  gtk_widget_queue_draw(window);
  for (int turn = 0; turn < 200 && !painted; ++turn) g_main_context_iteration(nullptr, TRUE);
  g_signal_handler_disconnect(clock, handler);
  Settle();
}

// How many colours the picture in `file` has, counted up to two (0: it cannot be read).
int ColoursUpToTwo(const fs::path& file) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(file.c_str());
  int colours = 0;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const bool alpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
    std::optional<uint32_t> first;
    for (int y = 0; y < height && colours < 2; ++y) {
      for (int x = 0; x < width && colours < 2; ++x) {
        uint32_t pixel = 0;
        std::memcpy(&pixel, data + y * stride + x * 4, sizeof pixel);
        if (!alpha) pixel |= 0xFF000000u;
        if (!first) {
          first = pixel;
          colours = 1;
        } else if (pixel != *first) {
          colours = 2;
        }
      }
    }
  }
  cairo_surface_destroy(surface);
  return colours;
}

// A picture shows its window as a person sees it: one colour alone (a blank or an unpainted
// surface) is a fault of the picture.
bool CheckPicture(const fs::path& file) {
  const int colours = ColoursUpToTwo(file);
  if (colours < 2)
    std::printf("FAILED %s: %s\n", file.c_str(),
                colours == 0 ? "no picture can be read from it" : "the picture is one colour");
  return colours == 2;
}

bool SavePng(GtkWidget* window, const fs::path& file) {
  WaitPainted(window);
  const int width = gtk_widget_get_allocated_width(window);
  const int height = gtk_widget_get_allocated_height(window);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  const bool saved = cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  std::printf("%s %s (%dx%d)\n", saved ? "wrote" : "FAILED", file.c_str(), width, height);
  return saved && CheckPicture(file);
}

// Progress as a worker reports it.
void Report(void* session, int64_t files, int64_t file, int64_t size, int64_t position,
            const char16_t* step) {
  std::thread worker([&] {
    QBool userBreak = 0;
    qerlin::ui::GlobalProgressProc(session, files, file, size, position, &userBreak, 0, step);
  });
  worker.join();
}

std::unique_ptr<TMultiProgressbarForm> ProgressWindow() {
  auto window = qerlin::ui::gtk::MakeGtkWindowFactory()->MakeProgressWindow();
  return std::unique_ptr<TMultiProgressbarForm>(
      static_cast<TMultiProgressbarForm*>(window.release()));
}

GtkWidget* FormWidget(TMultiProgressbarForm& form) {
  return static_cast<qerlin::ui::gtk::GtkFormView*>(form.View())->form().widget();
}

bool ProgressOneRow(const fs::path& folder) {
  auto form = ProgressWindow();
  form->NewSession(Session(1), "");
  form->SetSessionCaption(Session(1), "Przykładowa Spółka z o.o. - JPK_V7M 2026/02");
  form->Show();
  Report(Session(1), 1, 1, 1000, 420, u"[Wysyłanie części 1 z 1] Przykładowa Spółka z o.o.");
  WaitShown(FormWidget(*form));
  return SavePng(FormWidget(*form), folder / "progress-one-row.png");
}

bool ProgressTwoRows(const fs::path& folder) {
  auto form = ProgressWindow();
  form->NewSession(Session(1), "");
  form->NewSession(Session(2), "");
  form->SetSessionCaption(Session(1), "Przykładowa Spółka z o.o.");
  Report(Session(1), 3, 2, 200, 50, u"[Podpisywanie(1)] Przykładowa Spółka z o.o.");
  Report(Session(2), 1, 1, 100, 90, u"Pobieranie statusu");
  // The second row's break button was pressed.
  auto row = form->Rows().at(1);
  static_cast<qerlin::ui::gtk::GtkRowView*>(row->View())->breakButton().Click();
  form->Show();
  WaitShown(FormWidget(*form));
  return SavePng(FormWidget(*form), folder / "progress-two-rows.png");
}

// Certificate stores with a few certificates, made in `folder` for the picture.
qerlin::CertStoreRoots SampleStores(const fs::path& folder) {
  using qerlin::test::CertificateOptions;
  const qerlin::test::TestCertificate ca =
      qerlin::test::MakeCa("Przykładowe Centrum Kwalifikowane");
  fs::create_directories(folder / "Root");
  qerlin::test::WriteText(folder / "Root" / "ca.pem", ca.certificatePem());
  const struct {
    const char* file;
    const char* name;
    bool qualified;
  } people[] = {{"a-jan.pem", "Jan Kowalski", true},
                {"b-anna.pem", "Anna Nowak", true},
                {"c-ewa.pem", "Ewa Wiśniewska", false}};
  for (const auto& person : people) {
    CertificateOptions options;
    options.commonName = person.name;
    options.organization = "Przykładowa Spółka z o.o.";
    options.notBeforeOffset = -std::chrono::hours(24 * 30);
    if (person.qualified)
      options.extensions = {{"certificatePolicies", "critical,1.2.616.1.113527.2.5.1.3"}};
    fs::create_directories(folder / "My");
    qerlin::test::WriteText(folder / "My" / person.file,
                            qerlin::test::IssueCertificate(options, &ca).certificatePem());
  }
  return {folder, fs::path()};
}

// The certificate-choice window on each of its pages: the first line chosen, and authorizing
// data being typed.
bool CertList(const fs::path& folder) {
  qerlin::platform::ReplaceProcessFormatSettings(
      qerlin::platform::FormatSettings{"dd.MM.yyyy", ".", ",", 95});
  const fs::path stores = folder / "certstore";
  auto list = std::make_shared<qerlin::TCertList>("", SampleStores(stores));
  auto view = std::make_unique<qerlin::ui::gtk::GtkCertListView>();
  auto& controls = *view;
  qerlin::ui::CertListChoiceWindow window(std::move(view), list);
  fs::remove_all(stores);
  controls.listBox1().SetItemIndex(0);
  controls.form().Show();
  WaitShown(controls.form().widget());
  bool ok = SavePng(controls.form().widget(), folder / "certlist-certificates.png");
  controls.pageControl1().SetActivePage(1);
  using qerlin::ui::CertListEdit;
  controls.SetEditText(CertListEdit::eNIPPesel, "525-000-01-27");
  controls.SetEditText(CertListEdit::eImie, "Jan");
  controls.SetEditText(CertListEdit::eNazwisko, "Kowalski");
  controls.SetEditText(CertListEdit::eDataUrodzenia, "17.05.1980");
  controls.SetEditText(CertListEdit::eKwota, "1234,50");
  ok = SavePng(controls.form().widget(), folder / "certlist-authdata.png") && ok;
  controls.form().Hide();
  qerlin::platform::ReplaceProcessFormatSettings(std::nullopt);
  return ok;
}

bool MessageBox(const fs::path& folder) {
  qerlin::platform::SetMessageBoxService(qerlin::ui::gtk::MakeGtkMessageBoxes());
  bool saved = false;
  auto* shoot = new std::function<void()>([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      GtkWidget* box = GTK_WIDGET(w->data);
      if (std::string(gtk_widget_get_name(box)) != "QerlinMessageBox") continue;
      WaitShown(box);
      saved = SavePng(box, folder / "message-box.png");
      gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    }
    g_list_free(windows);
  });
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer f) -> gboolean {
        (*static_cast<std::function<void()>*>(f))();
        return G_SOURCE_REMOVE;
      },
      shoot, [](gpointer f) { delete static_cast<std::function<void()>*>(f); });
  qerlin::platform::ShowMessageBox(
      {"Certyfikat serwera nie jest zaufany. Połączenie zostało przerwane.", "UWAGA!",
       qerlin::platform::MessageBoxIcon::Error});
  qerlin::platform::SetMessageBoxService(nullptr);
  return saved;
}

// The proxy-settings dialog with a proxy of the application's own, and with the system's proxy.
bool InternetSettings(const fs::path& folder) {
  qerlin::settings::THaldenLIBInternetSettings own;
  own.FProxy.SetAsString("http=proxy.example.pl:8080;https=proxy.example.pl:8443");
  own.FUserName = "jan.kowalski";
  own.FPassword = "tajne";
  own.FUseUserProxy = true;
  // The system's proxy as the environment names it (no registry file of the user's is read).
  setenv("QERLINUI_REGISTRY", (folder / "no-registry.ini").c_str(), 1);
  setenv("http_proxy", "http://proxy.firma.pl:3128", 1);
  bool ok = true;
  for (bool system : {false, true}) {
    auto view = std::make_unique<qerlin::ui::gtk::GtkInternetSettingsView>();
    auto* shown = view.get();
    qerlin::ui::THaldenLIBInternetSettingsForm form(std::move(view));
    form.SetInternetSettings(&own);
    if (system) shown->radio(qerlin::ui::SettingsRadio::RBProxySystem).Click();
    shown->form().Show();
    WaitShown(shown->form().widget());
    const char* name = system ? "internet-settings-system.png" : "internet-settings-own.png";
    ok = SavePng(shown->form().widget(), folder / name) && ok;
  }
  return ok;
}

// A receipt shaped as the gateway issues them for JPK_V7 files: besides the document's facts, the
// party's tax identifier, the purpose of the filing and the periods of both parts. It
// acknowledges examples/jpk_v7m_sample.xml.
constexpr const char* kJpkV7Receipt =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo/><Object>"
    "<Potwierdzenie xmlns=\"http://upo.schematy.mf.gov.pl/KD/2008/01/\" wersjaSchemy=\"7.0\">"
    "<NazwaPodmiotuPrzyjmujacego>Ministerstwo Finansów</NazwaPodmiotuPrzyjmujacego>"
    "<NumerReferencyjny>a4c0f3d2e5b61780c9d2e4f6a8b0c1d3</NumerReferencyjny>"
    "<SkrotDokumentu>n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=</SkrotDokumentu>"
    "<SkrotZlozonejStruktury>LPJNul+wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ=</SkrotZlozonejStruktury>"
    "<NazwaStrukturyLogicznej>JPK_V7M_2026_02.xml</NazwaStrukturyLogicznej>"
    "<KodFormularza kodSystemowy=\"JPK_V7M (3)\" wersjaSchemy=\"1-0E\">JPK_VAT</KodFormularza>"
    "<DataWplyniecia>2026-03-10T10:31:00.123+01:00</DataWplyniecia>"
    "<StempelCzasu>2026-03-10T09:31:02.456Z</StempelCzasu>"
    "<KodUrzedu>1471</KodUrzedu>"
    "<NIP1>5250000127</NIP1><CelZlozenia>1</CelZlozenia>"
    "<MiesiacCD>2</MiesiacCD><RokCD>2026</RokCD><MiesiacCE>2</MiesiacCE><RokCE>2026</RokCE>"
    "</Potwierdzenie></Object></Signature>";

// The page PrepareHTMLUPO makes of that receipt with the build's Xsd folder, as a host in a
// UTF-8 locale gets it.
bool ReceiptPage(const fs::path& folder) {
  std::setlocale(LC_ALL, "C.UTF-8");
  qerlin::xml::SetXsdFolderForTesting((qerlin::test::BuildDir() / "Xsd").string());
  // The page names the JPK file: the sample under the name of a real submission.
  const fs::path jpk = folder / "JPK_V7M_2026_02.xml";
  fs::copy_file(qerlin::test::SourceDir() / "examples/jpk_v7m_sample.xml", jpk,
                fs::copy_options::overwrite_existing);
  const char16_t* html = nullptr;
  const bool made = PrepareHTMLUPO(kJpkV7Receipt,
                                   qerlin::platform::Utf8ToUtf16(jpk.string()).c_str(), &html) != 0;
  fs::remove(jpk);
  const fs::path file = folder / "receipt-page-jpk-v7.html";
  std::ofstream(file, std::ios::binary) << qerlin::platform::Utf16ToUtf8(html);
  std::printf("%s %s\n", made ? "wrote" : "FAILED", file.c_str());
  return made;
}

}  // namespace

int main(int argc, char** argv) {
  // The pictures scripts/screenshots makes otherwise (receipt pages) are checked the same way.
  if (argc > 2 && std::string(argv[1]) == "--check") {
    bool ok = true;
    for (int i = 2; i < argc; ++i) ok = CheckPicture(argv[i]) && ok;
    return ok ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder for the PNG files> | --check <PNG file>...\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  fs::create_directories(folder);
  qerlin::platform::SetLoopBackend(qerlin::platform::LoopBackend::GLib);
  if (!qerlin::ui::gtk::EnsureGtk()) {
    std::fprintf(stderr, "no display: run under xvfb-run (scripts/screenshots does)\n");
    return 77;  // skipped, for CTest
  }
  bool ok = ProgressOneRow(folder);
  ok = ProgressTwoRows(folder) && ok;
  ok = CertList(folder) && ok;
  ok = MessageBox(folder) && ok;
  ok = InternetSettings(folder) && ok;
  ok = ReceiptPage(folder) && ok;
  return ok ? 0 : 1;
}
