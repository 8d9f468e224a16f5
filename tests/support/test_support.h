// Helpers shared by the tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_paths.h"

namespace qerlin::test {

// Skips the current test with a clear message when the shared data (or `relative` inside it)
// is absent.
#define QERLIN_REQUIRE_SHARED_DATA(relative)                                    \
  do {                                                                          \
    if (!std::filesystem::exists(::qerlin::test::SharedDataDir() / (relative))) \
      GTEST_SKIP() << "public data of the tax authority not found: "            \
                   << (::qerlin::test::SharedDataDir() / (relative)).string()   \
                   << " (set QERLINUI_SHARED_DATA)";                            \
  } while (0)

// A fresh folder under the build tree, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A port on 127.0.0.1 that nothing listens on now (the system's choice of a free one).
int FreeLoopbackPort();

// A socket listening on 127.0.0.1 at a port the system chose, which `port` receives.
int ListenOnLoopback(int& port);

// A socket connected to 127.0.0.1 at `port`, or -1 when nothing there takes the connection.
int ConnectToLoopback(int port);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& data);

}  // namespace qerlin::test
