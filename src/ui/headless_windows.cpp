// The windows without a display.
#include <memory>
#include <mutex>

#include "platform/immortal.h"
#include "platform/loop/event_loop.h"
#include "ui/progress_form.h"
#include "ui/windows.h"

namespace qerlin::ui {

namespace {

class HeadlessChoiceWindow final : public CertificateChoiceWindow {
 public:
  // The parent handle is ignored; the returned choice has shown set to false, so a caller can tell
  // that no window appeared and nobody chose.
  CertificateChoice ShowModal(WindowHandle) override {
    CertificateChoice nobodyChose;
    nobodyChose.shown = false;
    return nobodyChose;
  }
};

class HeadlessFactory final : public WindowFactory {
 public:
  std::unique_ptr<CertificateChoiceWindow> MakeCertificateChoiceWindow() override {
    return std::make_unique<HeadlessChoiceWindow>();
  }
  std::unique_ptr<ProgressWindow> MakeProgressWindow() override {
    // The same window, without controls: rows and captions are kept, nothing is shown.
    return std::make_unique<TMultiProgressbarForm>(nullptr, platform::CurrentLoop());
  }
};

std::mutex& FactoryMutex() {
  static std::mutex m;
  return m;
}
// The installed factory, null until SetWindowFactory gives one; it is read and replaced only while
// FactoryMutex is held.
std::shared_ptr<WindowFactory>& Installed() {
  static platform::Immortal<std::shared_ptr<WindowFactory>> factory;
  return *factory;
}

}  // namespace

// Built on the first call; every caller then gets the same instance.
WindowFactory& HeadlessWindowFactory() {
  static platform::Immortal<HeadlessFactory> headless;
  return *headless;
}

// Returns the installed factory when one is set, otherwise the headless one.
WindowFactory& CurrentWindowFactory() {
  std::lock_guard guard(FactoryMutex());
  if (Installed()) return *Installed();
  return HeadlessWindowFactory();
}

// Passing null uninstalls the factory, so CurrentWindowFactory falls back to the headless one.
void SetWindowFactory(std::shared_ptr<WindowFactory> factory) {
  std::lock_guard guard(FactoryMutex());
  Installed() = std::move(factory);
}

}  // namespace qerlin::ui
