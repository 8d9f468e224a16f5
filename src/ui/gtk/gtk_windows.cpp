/*
 * Supplies the library's windows through a factory that checks, for each window, whether GTK runs
 * on the calling thread; EnsureGtk may start GTK there on the first call. When GTK runs here, the
 * certificate choice window gets a GTK list view over a new certificate list, and the progress
 * window a GtkFormView driven by the calling thread's current loop. Otherwise the headless
 * factory's windows are returned, except for the internet settings view.
 */
#include "ui/gtk/gtk_windows.h"

#include "certificates/signing_cert_list.h"
#include "platform/loop/event_loop.h"
#include "ui/cert_list_form.h"
#include "ui/gtk/gtk_cert_list_view.h"
#include "ui/gtk/gtk_internet_settings_view.h"
#include "ui/gtk/gtk_progress_views.h"
#include "ui/gtk/gtk_start.h"
#include "ui/progress_form.h"

namespace qerlin::ui::gtk {

namespace {

class GtkWindowFactory final : public WindowFactory {
 public:
  std::unique_ptr<CertificateChoiceWindow> MakeCertificateChoiceWindow() override {
    // A temporary headless factory builds the fallback, so a thread without GTK still gets a
    // working window object.
    if (!EnsureGtk()) return HeadlessWindowFactory().MakeCertificateChoiceWindow();
    return std::make_unique<CertListChoiceWindow>(std::make_unique<GtkCertListView>(),
                                                  std::make_shared<TCertList>());
  }
  std::unique_ptr<ProgressWindow> MakeProgressWindow() override {
    if (!EnsureGtk()) return HeadlessWindowFactory().MakeProgressWindow();
    return std::make_unique<TMultiProgressbarForm>(std::make_unique<GtkFormView>(),
                                                   platform::CurrentLoop());
  }
  std::unique_ptr<InternetSettingsView> MakeInternetSettingsView() override {
    // There is no headless settings view: callers get nullptr when GTK does not run on this
    // thread.
    if (!EnsureGtk()) return nullptr;
    return std::make_unique<GtkInternetSettingsView>();
  }
};

}  // namespace

// Each call makes a new, stateless factory. GTK starts only when a window is first requested, not
// here.
std::shared_ptr<WindowFactory> MakeGtkWindowFactory() {
  return std::make_shared<GtkWindowFactory>();
}

}  // namespace qerlin::ui::gtk
