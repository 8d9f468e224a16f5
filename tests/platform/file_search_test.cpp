/*
 * Tests FindFiles and TFilesList against a real folder tree built in a temporary directory for
 * each test. FindFiles takes a comma list of masks and a comma list of folders, fills a
 * TFilesList, may call a callback for each entry it meets, and returns false when the callback
 * stops it. Found turns a filled list back into paths relative to the tree, so each expectation
 * reads as short names. The TFilesList tests fill a list through AddFile alone and check its name,
 * path and newest-file lookups.
 */
#include "platform/files/file_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qerlin::platform {
namespace {

namespace fs = std::filesystem;

// A folder tree with the cases a search must get right: letter case, hidden entries, a folder
// whose name matches the mask, links to files, folders and nowhere, a link loop and a FIFO.
class FindFilesTree : public testing::Test {
 protected:
  void SetUp() override {
    // The trailing slash lets root_ + name form a path and lets Found strip root_ as a plain
    // prefix.
    root_ = dir_.path().string() + "/";
    for (const char* file : {"A.XSD", "b.xsd", ".hidden.xsd", "notes.txt", "README",
                             "dir.xsd/inner.xsd", "sub/c.xsd", "sub/deeper/d.xsd", ".git/e.xsd"}) {
      fs::create_directories(fs::path(root_ + file).parent_path());
      // Each file holds its own relative name as text, so its size is known: "sub/c.xsd" is 9
      // bytes, which the size check on the search record relies on.
      test::WriteFile(root_ + file, file);
    }
    fs::create_directory_symlink(root_ + "sub", root_ + "link-to-sub");
    fs::create_symlink(root_ + "b.xsd", root_ + "link.xsd");
    fs::create_symlink(root_ + "missing", root_ + "broken.xsd");
    // The relative target ".." makes sub/loop point back at the root, so a recursive search that
    // followed folder links would never end.
    fs::create_directory_symlink("..", root_ + "sub/loop");
    ASSERT_EQ(mkfifo((root_ + "fifo.xsd").c_str(), 0600), 0);
  }

  std::vector<std::string> Found(const TFilesList& list) const {
    std::vector<std::string> paths;
    for (int i = 0; i < list.Count(); ++i) {
      std::string path = list.GetItems(i).FullPath();
      // A path outside the root is kept whole, so a stray result still shows in the failure
      // message.
      paths.push_back(path.starts_with(root_) ? path.substr(root_.size()) : path);
    }
    return paths;
  }

  test::TempDir dir_;
  std::string root_;
};

TEST_F(FindFilesTree, FindsMatchingFilesInNameOrderDepthFirst) {
  using Paths = std::vector<std::string>;
  // README before b.xsd under "*.*" shows that names sort by byte value, upper case first, and
  // that "*.*" also matches a name with no dot. Hidden entries, .git, link-to-sub, the broken
  // link, the FIFO and the folder dir.xsd never appear. Each mask is a whole pass in the order
  // given, so "c.xsd,*.txt" lists sub/c.xsd before notes.txt, and a quoted mask keeps its comma.
  struct Case {
    const char* masks;
    bool recursive;
    Paths expected;
  } cases[] = {
      {"*.xsd", false, {"A.XSD", "b.xsd", "link.xsd"}},
      {"*.XSD",
       true,
       {"A.XSD", "b.xsd", "link.xsd", "dir.xsd/inner.xsd", "sub/c.xsd", "sub/deeper/d.xsd"}},
      {"*.*", false, {"A.XSD", "README", "b.xsd", "link.xsd", "notes.txt"}},
      {"*.txt,*.xsd", false, {"notes.txt", "A.XSD", "b.xsd", "link.xsd"}},
      {"c.xsd,*.txt", true, {"sub/c.xsd", "notes.txt"}},
      {"\"*.x,y\",b.*", false, {"b.xsd"}},
  };
  for (const Case& c : cases) {
    TFilesList list;
    EXPECT_TRUE(FindFiles(c.masks, root_, &list, nullptr, c.recursive));
    EXPECT_EQ(Found(list), c.expected) << c.masks << (c.recursive ? " recursive" : "");
  }
}

TEST_F(FindFilesTree, SearchesEachFolderOfTheCommaTextInTurn) {
  TFilesList list;
  // Folders are searched in the order given, not sorted.
  EXPECT_TRUE(FindFiles("*.xsd", root_ + "sub," + root_ + "dir.xsd", &list, nullptr, false));
  EXPECT_EQ(Found(list), (std::vector<std::string>{"sub/c.xsd", "dir.xsd/inner.xsd"}));

  const TSearchRec& rec = list.GetItems(0).SearchRec();
  EXPECT_EQ(rec.Name, "c.xsd");
  // The size matches the file's content, its own relative name.
  EXPECT_EQ(rec.Size, static_cast<int64_t>(std::string("sub/c.xsd").size()));
  EXPECT_GT(rec.LastWriteNs, 0);
  EXPECT_TRUE(S_ISREG(rec.FindData.st_mode));
}

TEST_F(FindFilesTree, ACallbackSeesEachPathAndCanStopTheSearch) {
  std::vector<std::string> seen;
  TFilesList list;
  const bool completed = FindFiles(
      "*.xsd", root_, &list,
      [&](const std::string& path) {
        seen.push_back(path.substr(root_.size()));
        // Returning true asks FindFiles to stop.
        return path.ends_with("/c.xsd");
      },
      true);
  EXPECT_FALSE(completed);
  // Files found before the stop stay; the search went no further.
  EXPECT_EQ(Found(list), (std::vector<std::string>{"A.XSD", "b.xsd", "link.xsd",
                                                   "dir.xsd/inner.xsd", "sub/c.xsd"}));
  EXPECT_EQ(seen.back(), "sub/c.xsd");
  // Every entry that matches the mask is shown, added or not; then each folder entry.
  const std::vector<std::string> firstEntries(seen.begin(), seen.begin() + 6);
  EXPECT_EQ(firstEntries, (std::vector<std::string>{".hidden.xsd", "A.XSD", "b.xsd", "broken.xsd",
                                                    "dir.xsd", "fifo.xsd"}));
}

TEST_F(FindFilesTree, NothingHappensWithoutAListOrMasks) {
  int calls = 0;
  const auto count = [&](const std::string&) {
    ++calls;
    return false;
  };
  TFilesList list;
  // Each call lacks masks, a list or folders, and each still reports a completed search.
  EXPECT_TRUE(FindFiles("", root_, &list, count, true));
  EXPECT_TRUE(FindFiles("*.xsd", root_, nullptr, count, true));
  EXPECT_TRUE(FindFiles("*.xsd", "", &list, count, true));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(calls, 0);
}

TEST(FilesList, NameLookupsIgnoreCaseAndPreferTheNewest) {
  TFilesList list;
  auto add = [&](const std::string& path, int64_t time) {
    TSearchRec rec;
    rec.Name = path.substr(path.rfind('/') + 1);
    rec.LastWriteNs = time;
    list.AddFile(path, rec);
  };
  add("/one/A.xsd", 200);
  add("/two/other.xsd", 900);
  add("/three/a.XSD", 100);
  add("/four/ŻÓŁW.xsd", 5);
  add("/five/a.xsd", 200);

  EXPECT_EQ(list.Count(), 5);
  // Of three names that differ only in case, the one added last, index 4, is found.
  EXPECT_EQ(list.IndexOfByFileName("A.XSD"), 4);
  // Every match is given, the one added last first.
  EXPECT_EQ(list.IndexAllOfByFileName("a.xsd"), (std::vector<int>{4, 2, 0}));
  // The latest write time wins; of the two at 200 the one added last.
  EXPECT_EQ(list.IndexOfYoungestFile("A.xsd"), 4);
  // Case is ignored for non-ASCII letters too.
  EXPECT_EQ(list.IndexOfByFileName("żółw.XSD"), 3);
  EXPECT_EQ(list.IndexOfByFileName("missing.xsd"), -1);
  EXPECT_TRUE(list.IndexAllOfByFileName("missing.xsd").empty());
  EXPECT_EQ(list.IndexOfYoungestFile("missing.xsd"), -1);

  EXPECT_EQ(list.IndexOf("/THREE/A.xsd"), 2);
  // IndexOf compares whole paths, so a folder prefix matches nothing.
  EXPECT_EQ(list.IndexOf("/three"), -1);
  EXPECT_EQ(list.GetItems(1).FullPath(), "/two/other.xsd");
  EXPECT_THROW(list.GetItems(5), std::out_of_range);
  EXPECT_THROW(list.GetItems(-1), std::out_of_range);
}

TEST(FilesList, TheNewestOfEqualTimesIsTheOneAddedLast) {
  TFilesList list;
  TSearchRec rec;
  rec.LastWriteNs = 7;
  list.AddFile("/x/A.xsd", rec);
  list.AddFile("/y/a.XSD", rec);
  EXPECT_EQ(list.IndexOfYoungestFile("a.xsd"), 1);
}

}  // namespace
}  // namespace qerlin::platform
