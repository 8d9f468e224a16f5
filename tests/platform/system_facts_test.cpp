/*
 * Tests the platform's system facts: a SystemFacts source that ReplaceSystemFacts swaps and
 * restores, real memory and disk figures, the per-user private temp folder, temp files that go
 * with their owner, and process facts. The temp folder tests share the process-wide TMPDIR set by
 * the global environment. PrivateTempDir keeps returning the same folder. When the usual folder is
 * refused, it switches to a fresh one until RemoveFreshPrivateTempDir. So each test that breaks
 * the usual folder restores its owner and mode, so that later calls return to it.
 */
#include "platform/system_facts.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/private_tmp_dir.h"
#include "support/test_support.h"

namespace qerlin::platform {
namespace {

namespace fs = std::filesystem;

// The temporary directory of this test process is a folder of its own, set before anything
// asks GLib for it (GLib reads TMPDIR once), so that the tests below may break the library's
// folder in it without touching the user's.
[[maybe_unused]] testing::Environment* const kTmpDir =
    testing::AddGlobalTestEnvironment(new test::PrivateTmpDir("tmp-platform-"));

// Fixed figures that cannot be mistaken for the machine's: 123 physical and 456 virtual memory,
// 789 free disk bytes for any path, and no internet.
struct FixedFacts : SystemFacts {
  MemoryStatus memoryStatus() const override { return {123, 456}; }
  std::optional<uint64_t> freeDiskSpace(const std::string&) const override { return 789; }
  bool internetConnected() const override { return false; }
};

TEST(SystemFactsReplacement, SwapsAndRestores) {
  const SystemFacts* real = &CurrentSystemFacts();
  auto fixed = std::make_shared<FixedFacts>();
  // While the real source is active, a replacement hands back nullptr, not the real one.
  // CurrentSystemFacts then refers to the replacement.
  EXPECT_EQ(ReplaceSystemFacts(fixed), nullptr);
  EXPECT_EQ(&CurrentSystemFacts(), fixed.get());
  EXPECT_EQ(CurrentSystemFacts().memoryStatus().availablePhysical, 123u);
  EXPECT_EQ(CurrentSystemFacts().freeDiskSpace("/"), 789u);

  // A second replacement hands back the first.
  auto other = std::make_shared<FixedFacts>();
  EXPECT_EQ(ReplaceSystemFacts(other), fixed);
  // Passing nullptr hands back the last replacement and restores the real source at its old
  // address.
  EXPECT_EQ(ReplaceSystemFacts(nullptr), other);
  EXPECT_EQ(&CurrentSystemFacts(), real);
}

TEST(SystemFactsReplacement, AReplacementInUseOutlivesItsSwap) {
  // The shared_ptr is a temporary, so after the call only the replacement slot holds it.
  ReplaceSystemFacts(std::make_shared<FixedFacts>());
  const SystemFacts& inUse = CurrentSystemFacts();
  ReplaceSystemFacts(nullptr);  // the test drops its last reference here
  // The reference taken before the swap must still read 456, so a swap does not destroy a
  // replacement that a caller still uses.
  EXPECT_EQ(inUse.memoryStatus().availableVirtual, 456u);
}

TEST(MachineFacts, ReportWhatTheMachineHas) {
  const SystemFacts& machine = CurrentSystemFacts();
  const MemoryStatus memory = machine.memoryStatus();
  EXPECT_GT(memory.availablePhysical, 0u);
  EXPECT_GT(memory.availableVirtual, 0u);
  // value_or(0) turns a missing value into a failure, so the temp folder must report some free
  // space.
  EXPECT_GT(machine.freeDiskSpace(fs::temp_directory_path()).value_or(0), 0u);
  // A path that does not exist gives no value rather than zero.
  EXPECT_EQ(machine.freeDiskSpace("/no/such/folder"), std::nullopt);
}

// lstat checks the entry itself, not a link's target. It must be a directory with mode exactly
// 0700, owned by the calling user, directly inside GLib's temp directory.
void ExpectPrivateFolder(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
  EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
  EXPECT_EQ(st.st_mode & 0777, 0700u) << path;
  EXPECT_EQ(st.st_uid, getuid()) << path;
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(g_get_tmp_dir()));
}

TEST(PrivateTempFolder, IsOursAndClosedToOthersAndComesBackWhenRemoved) {
  const std::string first = PrivateTempDir();
  ExpectPrivateFolder(first);
  EXPECT_EQ(PrivateTempDir(), first);

  // After the folder is removed, the next call must create it again with the same checks passing.
  fs::remove_all(first);
  const std::string again = PrivateTempDir();
  ExpectPrivateFolder(again);

  // With the usual folder in use there is no fresh folder to remove, and the usual one stays.
  RemoveFreshPrivateTempDir();
  EXPECT_TRUE(fs::is_directory(again)) << "the usual folder stays";
}

// A usual folder open to others or not ours may hold what someone planted: it is left as it is,
// and a fresh folder serves until the process ends.
TEST(PrivateTempFolder, AFolderOpenToOthersOrNotOursIsRefused) {
  const std::string usual = PrivateTempDir();
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
  };
  // Mode 0777 and mode 0750 must each be refused. The other-owner case runs only as root, since
  // only root may give the folder to another uid.
  std::vector<Case> cases = {{"open to others", 0777, getuid()}, {"readable", 0750, getuid()}};
  if (getuid() == 0) cases.push_back({"another owner", 0700, 65534});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chmod(usual.c_str(), c.mode), 0);
    // Passing (gid_t)-1 leaves the group unchanged.
    ASSERT_EQ(lchown(usual.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    const std::string fresh = PrivateTempDir();
    EXPECT_NE(fresh, usual);
    ExpectPrivateFolder(fresh);
    // Once a fresh folder is chosen, later calls keep returning it.
    EXPECT_EQ(PrivateTempDir(), fresh);
    struct stat st {};
    ASSERT_EQ(lstat(usual.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << "left as it is";
    // A file inside shows that RemoveFreshPrivateTempDir removes the fresh folder with its
    // contents.
    test::WriteFile(fs::path(fresh) / "JPK_V7M(3)_v1-0E.xsd", "<schema/>");

    RemoveFreshPrivateTempDir();
    EXPECT_FALSE(fs::exists(fresh));
    // The owner and mode are put back before the next call, so it returns to the usual folder and
    // the next case starts from it.
    ASSERT_EQ(lchown(usual.c_str(), getuid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(usual.c_str(), 0700), 0);
    EXPECT_EQ(PrivateTempDir(), usual);
  }
}

TEST(PrivateTempFolder, ALinkInThePlaceOfTheFolderIsNotFollowed) {
  // Path of the usual folder: GLib's temp directory, then "QerlinUI-" and the numeric uid.
  const std::string usual = std::string(g_get_tmp_dir()) + "/QerlinUI-" + std::to_string(getuid());
  fs::remove_all(PrivateTempDir());
  fs::remove_all(usual);
  test::TempDir elsewhere;
  // A symlink to another folder now stands where the usual folder goes.
  fs::create_directory_symlink(elsewhere.path(), usual);

  const std::string chosen = PrivateTempDir();
  EXPECT_NE(chosen, usual);
  ExpectPrivateFolder(chosen);
  // The link's target stays empty, so nothing was created through the link.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  // Removes only the link, not the folder it points to.
  fs::remove(usual);
  RemoveFreshPrivateTempDir();
  EXPECT_FALSE(fs::exists(chosen));
}

TEST(TemporaryFiles, HaveThePrefixAndMode0600AndAreOpen) {
  const std::string folder = PrivateTempDir();
  TempFile a = CreateTempFile(folder, "JPK_");
  TempFile b = CreateTempFile(folder, "JPK_");
  // Two files with the same prefix get different names.
  EXPECT_NE(a.path(), b.path());
  for (const TempFile* file : {&a, &b}) {
    EXPECT_EQ(fs::path(file->path()).parent_path(), fs::path(folder));
    EXPECT_TRUE(fs::path(file->path()).filename().string().starts_with("JPK_")) << file->path();
    struct stat st {};
    ASSERT_EQ(fstat(file->fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Each new file starts empty, with mode 0600, and its descriptor is open.
    EXPECT_EQ(st.st_size, 0);
  }
  ASSERT_EQ(write(a.fd(), "abc", 3), 3);
  // Bytes written through fd() can be read back by path(), so both refer to the same file.
  EXPECT_EQ(test::ReadFile(a.path()), "abc");
  // A folder that does not exist makes creation throw std::runtime_error.
  EXPECT_THROW(CreateTempFile(folder + "/missing", "JPK_"), std::runtime_error);
}

// The owner removes its file on every path, moved or not, unless the file was kept.
TEST(TemporaryFiles, GoWithTheirOwnerUnlessKept) {
  const std::string folder = PrivateTempDir();
  std::string dropped, moved;
  {
    TempFile file = CreateTempFile(folder, "JPK_");
    dropped = file.path();
    TempFile second = CreateTempFile(folder, "JPK_");
    moved = second.path();
    // The moved-from handle no longer owns the file, and owner removes it at the end of the scope.
    TempFile owner = std::move(second);
    // releaseFd gives the descriptor to the caller to close. The TempFile still removes the file
    // when it goes.
    close(file.releaseFd());  // a handed-over descriptor does not keep the file
  }
  EXPECT_FALSE(fs::exists(dropped));
  EXPECT_FALSE(fs::exists(moved));

  test::TempDir target;
  const std::string kept = (target.path() / "kopia.zip").string();
  TempFile file = CreateTempFile(folder, "JPK_");
  const std::string temporary = file.path();
  ASSERT_EQ(write(file.fd(), "zip", 3), 3);
  // keepAs puts the content under the new path, and the temporary name no longer exists.
  file.keepAs(kept);
  EXPECT_EQ(test::ReadFile(kept), "zip");
  EXPECT_FALSE(fs::exists(temporary));
  // A target inside a folder that does not exist makes keepAs throw std::runtime_error.
  EXPECT_THROW(CreateTempFile(folder, "JPK_").keepAs(folder + "/missing/x"), std::runtime_error);
}

TEST(ProcessFacts, CommandLineStartsWithTheProgram) {
  const auto args = HostCommandLine();
  ASSERT_FALSE(args.empty());
  // The first argument names the same file as /proc/self/exe, even if it is spelled differently.
  EXPECT_TRUE(fs::equivalent(args[0], "/proc/self/exe")) << args[0];
}

TEST(ProcessFacts, ModuleFolderIsTheFolderOfTheCodeThatAsks) {
  // The tests link the library's code into the program itself.
  const std::string folder = ModuleFolder();
  EXPECT_TRUE(fs::is_directory(folder)) << folder;
  // The folder has no trailing slash, and it is the folder of the running executable.
  EXPECT_FALSE(folder.ends_with("/")) << folder;
  EXPECT_TRUE(fs::equivalent(folder, fs::read_symlink("/proc/self/exe").parent_path()));
}

}  // namespace
}  // namespace qerlin::platform
