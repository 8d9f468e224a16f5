// The pieces of a transformation that the component and its threads share: the file checks of
// the stylesheet cache and one XSLT run under the locked-down security preferences.
#pragma once

#include <libxslt/xsltInternals.h>

#include <functional>
#include <mutex>
#include <string>

namespace qerlin::xml {

// True when `b` exists and both modification times read and differ (a missing `a` gives false).
bool ModificationTimesDiffer(const std::string& a, const std::string& b);
// platform::CopyRegularFile(from, to, true): a regular file (no link) copied over `to` with the
// same modification time, never written through a link; false when the copy failed.
bool CopyKeepingTime(const std::string& from, const std::string& to);
// The stylesheet check; a bad file of the read-only folder is reported but never deleted.
bool StylesheetFileOk(const std::string& path);

struct XsltRequest {
  std::string stylesheetPath;  // the file, or only its name in messages when the text is given
  std::string stylesheetText;  // used when not empty
  std::string sourceText;      // the document (read as an outside document)
  std::string resultFile;      // also written there when not empty
};
// The stop of a transformation, made from any thread: the one under way ends at libxslt's next
// instruction or XPath step (a single expression over a large document included), and a run that
// comes later does not start. libxslt offers no check of its own to call back into, so the stop
// marks the running context stopped as xsltStopEngine does, and ends its XPath evaluation by an
// operation limit that is reached at once.
class XsltStop {
 public:
  void Stop() noexcept;
  bool Stopped() const;

 private:
  friend class RunningXslt;
  mutable std::mutex lock_;
  xsltTransformContext* running_ = nullptr;
  bool stopped_ = false;
};

// Transforms the source; no stylesheet at all gives the empty-element filter. Stylesheets may
// neither write files nor reach the network. `stopped` is asked between the steps and at every
// write of the result; `stop` (may be null), or the stop path's stop, ends the transformation
// itself where it stands. A stopped run gives false without a message, a failed one puts "Błąd
// transformacji XSLT pliku" at the top of the error list.
bool RunXslt(const XsltRequest& request, const std::function<bool()>& stopped, std::string& output,
             XsltStop* stop = nullptr);

}  // namespace qerlin::xml
