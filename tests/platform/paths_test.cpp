/*
 * Tests AddPathDelimiter and GetTempDir. A global test environment gives this process a private
 * temporary directory before any test runs, so the folder GetTempDir makes lands inside it.
 */
#include "platform/files/paths.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/private_tmp_dir.h"
#include "support/test_support.h"

namespace qerlin::platform {
namespace {

namespace fs = std::filesystem;

// This process's temporary directory is a folder of its own, set before GLib reads TMPDIR, so
// that removing the library's folder touches no other test process.
[[maybe_unused]] testing::Environment* const kTmpDir =
    testing::AddGlobalTestEnvironment(new test::PrivateTmpDir("tmp-paths-"));

TEST(AddPathDelimiter, AddsOneSlashWhereItIsMissing) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"", ""},          {"/", "/"},      {"/data/", "/data/"}, {"/data", "/data/"},
      {"data", "data/"}, {"x", "x/"},     {"7", "7/"},          {"C:", "C:/"},
      {"a\\b", "a\\b/"}, {"a,x", "a,x/"}, {"dir/ ", "dir/ /"},
  };
  // A slash is added only when the last character is not '/'. An empty path stays empty, and
  // backslashes, drive letters, commas and trailing spaces are not treated specially.
  for (const Case& c : cases) EXPECT_EQ(AddPathDelimiter(c.path), c.expected) << c.path;
}

TEST(GetTempDir, IsThePrivateFolderWithItsDelimiterAndComesBackWhenRemoved) {
  const std::string first = GetTempDir();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(), '/');
  // Because of the trailing slash the first parent_path only drops the empty last part, so the
  // folder sits directly in GLib's temporary directory.
  EXPECT_EQ(fs::path(first).parent_path().parent_path(), fs::path(g_get_tmp_dir()));
  struct stat st {};
  ASSERT_EQ(lstat(first.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(GetTempDir(), first);

  fs::remove_all(first);
  // After removal a new folder must be made, not the stale path returned.
  const std::string again = GetTempDir();
  ASSERT_FALSE(again.empty());
  EXPECT_TRUE(fs::is_directory(again));
}

}  // namespace
}  // namespace qerlin::platform
