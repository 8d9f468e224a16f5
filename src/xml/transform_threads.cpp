#include "xml/transform_threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>

#include "platform/files/paths.h"
#include "platform/loop/event_loop.h"
#include "platform/loop/stop_path.h"
#include "settings/create_http.h"
#include "xml/html_text.h"
#include "xml/outside_documents.h"
#include "xml/schema_cache.h"
#include "xml/transform_run.h"
#include "xml/xml_layer.h"
#include "xml/xml_resources.h"

namespace qerlin::xml {

class TTransformThread : public std::enable_shared_from_this<TTransformThread> {
 public:
  TTransformThread(TransformJob job, std::shared_ptr<platform::EventLoop> hostLoop)
      : job_(std::move(job)), hostLoop_(std::move(hostLoop)) {
    // Without an address of its own the stylesheet is looked for beside the namespace page.
    if (job_.xsl_URL.empty()) job_.xsl_URL = job_.fHref + job_.xsl_FileName;
  }

  // Through the module's stop path, which ends it like a stop request of its manager and
  // refuses it once FinalizeDLL or the exit began: a refused one has finished without an end
  // event. The body holds the thread's object until the thread has left the path.
  void Begin() {
    const bool started = thread_.start(
        &fIsShutdown, [this] { Shutdown(); }, [self = shared_from_this()] { self->Run(); });
    if (!started) finished_ = true;
  }

  // Asks the thread to stop at its next check, its transformation where it stands; a queued end
  // event is then dropped.
  void Shutdown() {
    fIsShutdown = true;
    engineStop_.Stop();
    std::lock_guard guard(mutex_);
    waitEnded_.notify_all();
  }
  // Shutdown, and a wait for the host is given up.
  void Release() {
    engineStop_.Stop();
    std::lock_guard guard(mutex_);
    fIsShutdown = true;
    released_ = true;
    waitEnded_.notify_all();
  }
  // Within the stop's bound: a thread past it stays the stop path's to join.
  void Join() { thread_.join(std::chrono::steady_clock::now() + platform::WorkEndBound(), {}); }
  bool Finished() const { return finished_; }

 private:
  bool IsStopped() const {
    return fIsShutdown || XmlCancelFlag() || platform::CurrentWorkStopped();
  }

  void Run() {
    // A stop also ends the reading of the document where it stands.
    const ReadStopScope reads(&fIsShutdown);
    const XmlFolderScope folders(job_.folders);
    try {
      Execute();
    } catch (const std::exception& error) {
      AddXmlError(ErrorLine(error));
    } catch (...) {
    }
    HandBackLines();
    finished_ = true;
  }

  // The lines of a thread that ends without an end event go back to the report of the host
  // thread, where the component that started it reads them.
  void HandBackLines() {
    std::string text = TakeXmlErrors();
    if (text.empty() || IsStopped() || !hostLoop_) return;
    hostLoop_->post([text = std::move(text)] {
      for (size_t start = 0; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        AddXmlError(text.substr(start, end - start));
        start = end + 2;
      }
    });
  }

  void Execute() {
    if (!LoadStylesheet() || IsStopped()) return;
    const std::string folder = job_.MakeJpkUpo ? ReadOnlyDir() : BufferDir();
    const std::string path = folder + job_.xsl_FileName;
    if (!xslFromRes_ && (!StylesheetFileOk(path) || IsStopped())) return;
    XsltRequest request{path, xslFromRes_ ? sXsl8_ : std::string(), job_.FXML,
                        job_.SaveResToFile ? ResultFile(path) : std::string()};
    std::string html;
    if (!RunXslt(
            request, [this] { return IsStopped(); }, html, &engineStop_) &&
        !IsStopped())
      html = XmlErrorText();
    if (IsStopped() || !job_.OnEndTransform) return;
    // The lines of this thread's report go to the end event with the page.
    const int32_t errorCount = XmlErrorCount();
    DeliverEnd(std::move(html), TakeXmlErrors(), errorCount);
  }

  static std::string ResultFile(const std::string& stylesheetPath) {
    std::string name = stylesheetPath.substr(stylesheetPath.find_last_of('/') + 1);
    return BufferDir() + ChangeFileExt(name, ".htm");
  }

  bool LoadStylesheet() {
    if (job_.MakeJpkUpo) {
      if (platform::IsFile(ReadOnlyDir() + job_.xsl_FileName)) return true;
      const std::string name = ResourceNameOf(job_.xsl_FileName);
      xslFromRes_ = XmlResourceExists(name);
      if (xslFromRes_) sXsl8_ = LoadXmlResource(name);
      return !sXsl8_.empty();
    }
    const std::string cached = BufferDir() + job_.xsl_FileName;
    const std::string& user = job_.UserxslFilePathOrURL;
    if (!user.empty()) {
      if (user.find("http") != std::string::npos && user.find(".xsl") != std::string::npos) {
        job_.xsl_URL = user;
      } else if (platform::IsFile(user)) {
        CopyKeepingTime(user, cached);  // the named file wins over a buffered copy
      }
    }
    if (!platform::IsFile(cached) && !job_.xsl_URL.empty() && CheckInternetConnection()) {
      // Each thread downloads through a client of its own, into the cache folder, within
      // the cache's size limit, and its stop request ends the download.
      try {
        const auto settings = XmlInternetSettings();
        std::unique_ptr<platform::TMainIdHTTP> http = settings::CreateHTTP(settings.get(), false);
        DownloadFileWith(*http, &fIsShutdown, job_.xsl_URL, cached);
      } catch (const std::exception& error) {
        AddXmlError(ErrorLine(error));
      }
    }
    return platform::IsFile(cached);
  }

  // Runs the end event on the host thread and waits until it ran, was dropped or the manager
  // released the thread.
  void DeliverEnd(std::string html, std::string errors, int32_t errorCount) {
    if (!hostLoop_) return;
    std::weak_ptr<TTransformThread> weak = weak_from_this();
    hostLoop_->post([weak, html = std::move(html), errors = std::move(errors), errorCount] {
      const std::shared_ptr<TTransformThread> self = weak.lock();
      if (!self) return;
      {
        std::lock_guard guard(self->mutex_);
        if (self->released_ || self->fIsShutdown) {
          self->delivered_ = true;
          self->waitEnded_.notify_all();
          return;
        }
      }
      // On the host thread, where the component lives: it is still there, since its manager
      // releases the thread (and this check sees it) before the component goes.
      self->job_.OnEndTransform(self.get(), html, errors, errorCount);
      std::lock_guard guard(self->mutex_);
      self->delivered_ = true;
      self->waitEnded_.notify_all();
    });
    std::unique_lock guard(mutex_);
    waitEnded_.wait(guard, [this] { return delivered_ || released_ || fIsShutdown; });
  }

  TransformJob job_;
  std::shared_ptr<platform::EventLoop> hostLoop_;
  platform::WorkThread thread_;
  std::atomic<bool> fIsShutdown{false};
  XsltStop engineStop_;
  std::atomic<bool> finished_{false};
  bool xslFromRes_ = false;
  std::string sXsl8_;
  std::mutex mutex_;
  std::condition_variable waitEnded_;
  bool delivered_ = false;
  bool released_ = false;
};

TThreadManager::~TThreadManager() {
  std::vector<std::shared_ptr<TTransformThread>> threads;
  {
    std::lock_guard guard(lock_);
    threads.swap(FList);
  }
  for (const auto& thread : threads) thread->Release();
  for (const auto& thread : threads) thread->Join();
}

void TThreadManager::Start(TransformJob job, std::shared_ptr<platform::EventLoop> hostLoop) {
  JoinFinished();
  auto thread = std::make_shared<TTransformThread>(std::move(job), std::move(hostLoop));
  {
    std::lock_guard guard(lock_);
    FList.push_back(thread);
  }
  thread->Begin();
}

void TThreadManager::TerminateThreads() {
  std::lock_guard guard(lock_);
  for (auto it = FList.rbegin(); it != FList.rend(); ++it) {
    if (!(*it)->Finished()) (*it)->Shutdown();
  }
}

int TThreadManager::Count() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(FList.size());
}

void TThreadManager::JoinFinished() {
  std::vector<std::shared_ptr<TTransformThread>> done;
  {
    std::lock_guard guard(lock_);
    for (auto it = FList.begin(); it != FList.end();) {
      if ((*it)->Finished()) {
        done.push_back(*it);
        it = FList.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& thread : done) thread->Join();
}

}  // namespace qerlin::xml
