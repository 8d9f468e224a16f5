// A tinyproxy of the test's own on 127.0.0.1 (a free port, a configuration written into a
// folder of the test), with basic authentication when a user is given; its log shows what
// went through it. Ended by its process id when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace qerlin::test {

class TinyProxy {
 public:
  // Empty `user`: no authentication asked.
  TinyProxy(const std::filesystem::path& dir, const std::string& user = "",
            const std::string& password = "");
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  // Whether tinyproxy is installed at all (tests skip without it).
  static bool Installed();

  bool running() const;
  int port() const { return port_; }
  std::string log() const;
  std::string output() const;  // what the program printed (start-up faults)
  // How many requests the log shows whose request line contains `text`.
  int requestsContaining(const std::string& text) const;

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = 0;
};

}  // namespace qerlin::test
