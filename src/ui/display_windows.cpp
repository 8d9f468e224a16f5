/*
 * Registers GTK as the backend for the library's windows, its message boxes and its window thread,
 * through three setters called in turn.
 */
#include "ui/display_windows.h"

#include "platform/loop/message_box.h"
#include "ui/gtk/gtk_start.h"
#include "ui/gtk/gtk_windows.h"
#include "ui/window_thread.h"
#include "ui/windows.h"

namespace qerlin::ui {

void InstallDisplayWindows() {
  SetWindowFactory(gtk::MakeGtkWindowFactory());
  platform::SetMessageBoxService(gtk::MakeGtkMessageBoxes());
  SetWindowThreadBackend({gtk::PlaceOfWindows, gtk::ServesWindowsHere});
}

}  // namespace qerlin::ui
