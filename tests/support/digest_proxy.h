// A forwarding HTTP proxy of the test's own on 127.0.0.1 that lets through only requests
// authorised with Digest (MD5, qop "auth") for one user, as a squid with an htdigest file does.
// Any other request gets 407 with a Digest challenge (optionally also offering Basic, which it
// never accepts) on a connection that stays open. Set up for Basic alone, it asks for and takes
// Basic only, as a proxy with a password file does. It opens tunnels (CONNECT) and forwards plain
// requests only to 127.0.0.1, and records the line and headers of every request it receives.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qerlin::test {

// Whether `authorization` (a "Digest ..." header value) answers the challenge `nonce` of
// `realm` for `method` with `user`'s `password` (MD5; qop "auth" or none).
bool DigestAnswerIsRight(const std::string& authorization, const std::string& method,
                         const std::string& user, const std::string& password,
                         const std::string& realm, const std::string& nonce);

class DigestProxy {
 public:
  struct Options {
    std::string user;
    std::string password;
    bool offerBasicToo = false;  // the challenge names Basic beside Digest
    bool basicOnly = false;      // the challenge names Basic alone, and Basic is what it takes
  };

  // What the proxy received, and how it answered (407, 200 for an opened tunnel or a forwarded
  // request, 403 for another host, 502 when the host did not answer).
  struct Request {
    std::string method;
    std::string target;
    std::multimap<std::string, std::string> headers;  // names in lower case
    int answer = 0;
    std::string header(const std::string& lowerName) const;
    // The Proxy-Authorization header's scheme ("Basic", "Digest"), or "" without one.
    std::string authorizationScheme() const;
  };

  explicit DigestProxy(Options options);
  ~DigestProxy();
  DigestProxy(const DigestProxy&) = delete;
  DigestProxy& operator=(const DigestProxy&) = delete;

  int port() const { return port_; }
  std::string address() const;  // 127.0.0.1:<port>
  std::vector<Request> requests() const;
  // Counts over requests(): those with the given authorization scheme; those answered `answer`.
  int withScheme(const std::string& scheme) const;
  int answered(int answer) const;

 private:
  void accept();
  void serve(int client);
  std::string challenge() const;
  bool authorised(const Request& request) const;
  void record(Request request);
  bool track(int fd);
  void untrack(int fd);

  const Options options_;
  const std::string nonce_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::set<int> open_;  // sockets of connections being served
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace qerlin::test
