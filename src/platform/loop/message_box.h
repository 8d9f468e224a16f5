// Message boxes. Without a display (and until the windows exist) a box is written to stderr
// and recorded in a sink that tests read. A box asked for on a worker or status thread is
// posted to the host thread without waiting.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qerlin::platform {

enum class MessageBoxIcon { None, Information, Warning, Error };

struct MessageBoxRecord {
  std::string text;
  std::string caption;
  MessageBoxIcon icon = MessageBoxIcon::None;
};

class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  // Shows the box and returns when it is closed (headless: at once).
  virtual void show(const MessageBoxRecord& box) = 0;
  // The default system beep (headless: nothing).
  virtual void beep() {}
};

// Shows a box on the calling thread (the host thread).
void ShowMessageBox(const MessageBoxRecord& box);
// From a worker or status thread: hands the box to the host thread's loop and returns at once.
void PostMessageBoxToHost(const MessageBoxRecord& box);
// Boxes posted until now and not shown yet are dropped (the module that posted them ends).
void DropPostedMessageBoxes();
// The default system beep (a rejected key press), on the host thread.
void Beep();
// Shows a box in the headless sink (stderr and the record); backends fall back to it when they
// cannot show a window.
void ShowHeadlessMessageBox(const MessageBoxRecord& box);
// Replaces the backend (the GTK windows install theirs); null restores the headless one.
void SetMessageBoxService(std::shared_ptr<MessageBoxService> service);
// How many boxes the headless backend keeps for TakeRecordedMessageBoxes; older ones are dropped,
// so a long-running host without a display does not grow with every box.
inline constexpr size_t kMaxRecordedMessageBoxes = 100;
// The newest boxes shown by the headless backend since the last call (for tests).
std::vector<MessageBoxRecord> TakeRecordedMessageBoxes();

}  // namespace qerlin::platform
