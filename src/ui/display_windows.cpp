#include "ui/display_windows.h"

#include "platform/loop/message_box.h"
#include "ui/gtk/gtk_windows.h"
#include "ui/windows.h"

namespace qerlin::ui {

void InstallDisplayWindows() {
  SetWindowFactory(gtk::MakeGtkWindowFactory());
  platform::SetMessageBoxService(gtk::MakeGtkMessageBoxes());
}

}  // namespace qerlin::ui
