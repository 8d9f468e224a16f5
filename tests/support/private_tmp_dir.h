// A test process's temporary directory as a folder of its own: TMPDIR is set when the object is
// made (before GLib reads it, which it does once), so that a test may remove or break the
// library's folder in it without touching another process's or the user's. Register it as a
// global environment at namespace scope:
//   testing::AddGlobalTestEnvironment(new test::PrivateTmpDir("tmp-paths-"));
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "support/test_support.h"

namespace qerlin::test {

class PrivateTmpDir : public testing::Environment {
 public:
  // The folder is `prefix` and the process id, in the build folder.
  explicit PrivateTmpDir(const std::string& prefix)
      : path_(BuildDir() / (prefix + std::to_string(getpid()))) {
    setenv("TMPDIR", path_.c_str(), 1);
  }
  void SetUp() override { std::filesystem::create_directories(path_); }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace qerlin::test
