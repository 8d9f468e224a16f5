// The windows on GTK: the factory of the library's windows and the message boxes.
#pragma once

#include <memory>

#include "platform/loop/message_box.h"
#include "ui/windows.h"

namespace qerlin::ui::gtk {

// Makes each window with GTK controls when GTK runs on the calling thread, else headless.
std::shared_ptr<WindowFactory> MakeGtkWindowFactory();
std::shared_ptr<platform::MessageBoxService> MakeGtkMessageBoxes();

}  // namespace qerlin::ui::gtk
