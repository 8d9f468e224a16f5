// An HTTP server of the test's own on 127.0.0.1 (a free port) that records every request and
// answers through the handlers the test gives. With a certificate it speaks HTTPS.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qerlin::test {

struct SeenRequest {
  std::string method;
  std::string target;  // as on the request line (absolute form when it came through a proxy)
  std::string version;
  std::multimap<std::string, std::string> headers;  // names in lower case

  bool has(const std::string& lowerName) const { return headers.count(lowerName) > 0; }
  std::string header(const std::string& lowerName) const;
};

struct Answer {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class LoopbackServer {
 public:
  using Handler = std::function<Answer(const SeenRequest&)>;

  // `handler` answers every request; without one each request gets 200 "ok".
  explicit LoopbackServer(Handler handler = {});
  // HTTPS with the given PEM certificate and key files.
  LoopbackServer(const std::string& certificateFile, const std::string& keyFile,
                 Handler handler = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string origin() const;  // http(s)://127.0.0.1:<port>
  std::vector<SeenRequest> requests() const;

 private:
  struct Impl;
  void start();
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
};

}  // namespace qerlin::test
