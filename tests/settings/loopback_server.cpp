#include "loopback_server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/test_timeouts.h"

namespace qerlin::test {

// Names are stored in lower case, so the caller must pass a lower-case name; with a repeated
// header one of its values comes back, and an absent one gives an empty string.
std::string SeenRequest::header(const std::string& lowerName) const {
  const auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

struct LoopbackServer::Impl {
  std::unique_ptr<httplib::Server> server;
  Handler handler;
  mutable std::mutex mutex;
  std::vector<SeenRequest> requests;
  std::thread thread;
};

LoopbackServer::LoopbackServer(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  impl_->handler = std::move(handler);
  start();
}

LoopbackServer::LoopbackServer(const std::string& certificateFile, const std::string& keyFile,
                               Handler handler)
    : impl_(std::make_unique<Impl>()), tls_(true) {
  impl_->server = std::make_unique<httplib::SSLServer>(certificateFile.c_str(), keyFile.c_str());
  impl_->handler = std::move(handler);
  start();
}

void LoopbackServer::start() {
  Impl* impl = impl_.get();
  // Captures the Impl pointer rather than this, and records the request before the handler runs,
  // so it shows in requests() even if its handler never returns; the handler itself runs outside
  // the lock.
  auto serve = [impl](const httplib::Request& request, httplib::Response& response) {
    SeenRequest seen;
    seen.method = request.method;
    seen.target = request.target;
    seen.version = request.version;
    for (const auto& [name, value] : request.headers) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      seen.headers.emplace(lower, value);
    }
    {
      std::lock_guard guard(impl->mutex);
      impl->requests.push_back(seen);
    }
    const Answer answer = impl->handler ? impl->handler(seen) : Answer{200, "ok", {}};
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    response.set_content(answer.body, "text/plain");
  };
  // Only GET and POST reach serve, and ".*" matches every path.
  impl->server->Get(".*", serve);
  impl->server->Post(".*", serve);
  port_ = impl->server->bind_to_any_port("127.0.0.1");
  impl->thread = std::thread([impl] { impl->server->listen_after_bind(); });
  // stop() only ends a server that is already running.
  if (!qerlin::test::EventuallyTrue([impl] { return impl->server->is_running(); },
                                    std::chrono::seconds(30))) {
    // The listening thread may still start: it keeps its state, and the test fails here.
    impl->thread.detach();
    (void)impl_.release();
    throw std::runtime_error("the loopback server did not start");
  }
}

LoopbackServer::~LoopbackServer() {
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string LoopbackServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<SeenRequest> LoopbackServer::requests() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->requests;
}

}  // namespace qerlin::test
