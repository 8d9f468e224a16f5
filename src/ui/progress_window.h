// The progress window as the window-aware session exports see it: one row per session.
#pragma once

#include <cstdint>
#include <string>

#include "QerlinUI.h"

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
  // Worker thread: one progress call of the session's row; may set *userBreak.
  virtual void Progress(void* session, int64_t filesCount, int64_t currentFile, int64_t fileSize,
                        int64_t position, QBool* userBreak, int32_t err,
                        const std::string& text) = 0;
};

}  // namespace qerlin::ui
