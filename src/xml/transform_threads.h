// Transformations on threads of their own: a TTransformThread fetches its stylesheet and runs
// the transformation on a copy of the component's prepared data, then hands the result to the
// component's end event on the host thread. Each component owns one TThreadManager.
//
// The manager owns its threads (shared ownership with the thread's own body) and joins them
// within the stop's bound; a thread past it is the module's stop path's to join, none is killed. A
// thread asked to stop ends at its next check without an end event. An end event still queued for a
// component that is gone is dropped, and a thread waiting for the host to run its end event is
// released when the manager goes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xml/xml_layer.h"

namespace qerlin::platform {
class EventLoop;
}

namespace qerlin::xml {

// The end of a transformation: the HTML (or the error list's text after a failure), the error
// list's text and its number of lines. `Sender` identifies the thread (or the component for an
// answer given at once).
using TEndTransformEvent = std::function<void(const void* Sender, const std::string& _OutHtml,
                                              const std::string& ErrMsg, int32_t ErrCount)>;

// What a thread works on: copies of the component's prepared data.
struct TransformJob {
  std::string FXML;
  std::string xsl_FileName;
  std::string xsl_URL;
  std::string fHref;
  std::string UserxslFilePathOrURL;
  bool SaveResToFile = false;
  bool MakeJpkUpo = false;
  XmlFolders folders;  // the component's: the thread works in them
  TEndTransformEvent OnEndTransform;
};

class TTransformThread;

class TThreadManager {
 public:
  TThreadManager() = default;
  // Asks every thread to stop, releases any that waits for the host, and joins them all.
  ~TThreadManager();
  TThreadManager(const TThreadManager&) = delete;
  TThreadManager& operator=(const TThreadManager&) = delete;

  // Starts a thread for `job`; its end event is delivered on `hostLoop`'s thread.
  void Start(TransformJob job, std::shared_ptr<platform::EventLoop> hostLoop);
  // Asks every listed thread that has not finished to stop.
  void TerminateThreads();
  // Threads listed (running, or finished and not yet joined).
  int Count() const;

 private:
  void JoinFinished();

  mutable std::mutex lock_;
  std::vector<std::shared_ptr<TTransformThread>> FList;
};

}  // namespace qerlin::xml
