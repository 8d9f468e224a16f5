// The windows without a display.
#include <algorithm>
#include <mutex>
#include <vector>

#include "ui/windows.h"

namespace qerlin::ui {

namespace {

class HeadlessChoiceWindow final : public CertificateChoiceWindow {
 public:
  CertificateChoice ShowModal(WindowHandle) override { return {}; }  // nobody can choose
};

class HeadlessProgressWindow final : public ProgressWindow {
 public:
  void NewSession(void* session, const std::string& caption) override {
    std::lock_guard guard(mutex_);
    rows_.push_back({session, caption});
  }
  bool RemoveSession(void* session) override {
    std::lock_guard guard(mutex_);
    return std::erase_if(rows_, [&](const Row& r) { return r.session == session; }) > 0;
  }
  bool SessionExists(void* session) const override {
    std::lock_guard guard(mutex_);
    return std::any_of(rows_.begin(), rows_.end(),
                       [&](const Row& r) { return r.session == session; });
  }
  int SessionCount() const override {
    std::lock_guard guard(mutex_);
    return static_cast<int>(rows_.size());
  }
  void SetCaption(void* session, const std::string& caption) override {
    std::lock_guard guard(mutex_);
    for (Row& r : rows_)
      if (r.session == session) r.caption = caption;
  }
  bool Visible() const override { return visible_; }
  void Show() override { visible_ = true; }
  WindowHandle Owner() const override { return owner_; }
  void SetOwner(WindowHandle owner) override { owner_ = owner; }
  void PlaceOver(WindowHandle parent) override { owner_ = parent; }
  void Progress(void*, int64_t, int64_t, int64_t, int64_t, QBool*, int32_t,
                const std::string&) override {}

 private:
  struct Row {
    void* session;
    std::string caption;
  };
  mutable std::mutex mutex_;
  std::vector<Row> rows_;
  bool visible_ = false;
  WindowHandle owner_ = 0;
};

class HeadlessFactory final : public WindowFactory {
 public:
  std::unique_ptr<CertificateChoiceWindow> MakeCertificateChoiceWindow() override {
    return std::make_unique<HeadlessChoiceWindow>();
  }
  std::unique_ptr<ProgressWindow> MakeProgressWindow() override {
    return std::make_unique<HeadlessProgressWindow>();
  }
};

std::mutex& FactoryMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<WindowFactory>& Installed() {
  static std::shared_ptr<WindowFactory> factory;
  return factory;
}

}  // namespace

WindowFactory& CurrentWindowFactory() {
  static HeadlessFactory headless;
  std::lock_guard guard(FactoryMutex());
  if (Installed()) return *Installed();
  return headless;
}

void SetWindowFactory(std::shared_ptr<WindowFactory> factory) {
  std::lock_guard guard(FactoryMutex());
  Installed() = std::move(factory);
}

}  // namespace qerlin::ui
