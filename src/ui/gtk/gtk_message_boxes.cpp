// Message boxes and the beep on GTK, behind the platform's message-box interface; a box asked for
// on another thread is shown on GTK's, and without GTK it goes to the headless sink.
#include <gtk/gtk.h>

#include <memory>

#include "platform/loop/message_box.h"
#include "ui/gtk/gtk_start.h"
#include "ui/gtk/gtk_windows.h"
#include "ui/gtk/widgets.h"
#include "ui/window_thread.h"

namespace qerlin::ui::gtk {

namespace {

GtkMessageType TypeOf(platform::MessageBoxIcon icon) {
  switch (icon) {
    case platform::MessageBoxIcon::Information:
      return GTK_MESSAGE_INFO;
    case platform::MessageBoxIcon::Warning:
      return GTK_MESSAGE_WARNING;
    case platform::MessageBoxIcon::Error:
      return GTK_MESSAGE_ERROR;
    case platform::MessageBoxIcon::None:
      break;
  }
  return GTK_MESSAGE_OTHER;
}

// The modal window that shows now (the box is about it), or null.
GtkWindow* ShownModalWindow() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    GtkWindow* window = GTK_WINDOW(w->data);
    if (gtk_window_get_modal(window) && gtk_widget_get_visible(GTK_WIDGET(window))) found = window;
  }
  g_list_free(windows);
  return found;
}

// Shows the box on GTK's thread (the calling one) and returns when it is answered.
void ShowOnGtk(const platform::MessageBoxRecord& box) {
  if (!EnsureGtk()) return platform::ShowHeadlessMessageBox(box);
  // Transient for the modal window it speaks of, so it stays over it and goes with it.
  GtkWidget* dialog = gtk_message_dialog_new(ShownModalWindow(), GTK_DIALOG_MODAL, TypeOf(box.icon),
                                             GTK_BUTTONS_OK, "%s", box.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), box.caption.c_str());
  gtk_widget_set_name(dialog, "QerlinMessageBox");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Answered (OK, Esc, the close box) or gone; the module's stop ends the wait as well.
  struct State {
    bool answered = false;
  } state;
  const auto responded =
      +[](GtkDialog*, gint, gpointer self) { static_cast<State*>(self)->answered = true; };
  const auto destroyed =
      +[](GtkWidget*, gpointer self) { static_cast<State*>(self)->answered = true; };
  g_object_ref(dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(responded), &state);
  g_signal_connect(dialog, "destroy", G_CALLBACK(destroyed), &state);
  gtk_widget_show(dialog);
  RunWindowLoop([&state] { return state.answered; });
  g_signal_handlers_disconnect_by_data(dialog, &state);
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
}

class GtkMessageBoxes final : public platform::MessageBoxService {
 public:
  // On GTK's thread, handed over from any other; where that thread does not serve, the box goes
  // to the headless sink.
  void show(const platform::MessageBoxRecord& box) override {
    if (OnWindowThread([box] { ShowOnGtk(box); }) == WindowWorkEnd::NotServed)
      platform::ShowHeadlessMessageBox(box);
  }
  void beep() override {
    if (EnsureGtk()) gdk_display_beep(gdk_display_get_default());
  }
};

}  // namespace

std::shared_ptr<platform::MessageBoxService> MakeGtkMessageBoxes() {
  return std::make_shared<GtkMessageBoxes>();
}

}  // namespace qerlin::ui::gtk
