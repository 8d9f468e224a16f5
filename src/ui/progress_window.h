// The progress window as the window-aware session exports see it: one row per session. Workers
// report through GlobalProgressProc (ui/progress_form.h), never through this interface.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qerlin::ui {

using WindowHandle = uintptr_t;

// One row per session of the progress window.
class ProgressWindow {
 public:
  virtual ~ProgressWindow() = default;
  virtual void NewSession(void* session, const std::string& caption) = 0;
  // False when the session has no row.
  virtual bool RemoveSession(void* session) = 0;
  virtual bool SessionExists(void* session) const = 0;
  virtual int SessionCount() const = 0;
  // Shows the caption at once.
  virtual void SetCaption(void* session, const std::string& caption) = 0;
  virtual bool Visible() const = 0;
  virtual void Show() = 0;
  virtual WindowHandle Owner() const = 0;
  virtual void SetOwner(WindowHandle owner) = 0;
  virtual void PlaceOver(WindowHandle parent) = 0;
  // What a press of "Przerwij" does to the session of each row it breaks (the engine's break:
  // the transfer in flight ends at once). Set once, right after the window is made.
  virtual void OnSessionBreak(std::function<void(void* session)> handler) = 0;
};

}  // namespace qerlin::ui
