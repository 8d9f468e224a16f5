// Reads back the resources that tests/TestResources.cmake embeds for this purpose.
#include "platform/data/resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/data/resources_table.h"
#include "support/test_support.h"

namespace qerlin::platform {
namespace {

// Source folder of the embedded test resources in the build tree, used to get the expected bytes.
const std::filesystem::path kSources = test::BuildDir() / "test-resources";

// Copies the bytes into a string for comparison and readable failure output.
std::string AsText(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Takes a string_view, so a name is compared by its full length, NUL bytes included. It returns
// the static table entry or nullptr.
const detail::ResourceEntry* StoredEntry(std::string_view name) {
  for (size_t i = 0; i < detail::kResourceCount; ++i) {
    if (detail::kResourceTable[i].name == name) return &detail::kResourceTable[i];
  }
  return nullptr;
}

TEST(Resources, APlainEntryComesBackWholeUnderAnyCaseOfItsName) {
  const std::string expected = test::ReadFile(kSources / "text.txt");
  ASSERT_FALSE(expected.empty());
  // The three spellings differ only in letter case, and each must return the whole file.
  for (const char* name : {"QERLIN_TEST_TEXT", "qerlin_test_text", "Qerlin_Test_TEXT"}) {
    auto bytes = LoadResource(name);
    ASSERT_TRUE(bytes) << name;
    EXPECT_EQ(AsText(*bytes), expected) << name;
  }
}

TEST(Resources, ACompressedEntryIsStoredPackedAndInflatesToTheFile) {
  const std::string expected = test::ReadFile(kSources / "compressed.txt");
  // A source over 64 KiB makes inflation run through more than one step, as the message says.
  ASSERT_GT(expected.size(), 64u * 1024) << "too small to need several inflation steps";

  const detail::ResourceEntry* stored = StoredEntry("QERLIN_TEST_COMPRESSED");
  ASSERT_NE(stored, nullptr);
  ASSERT_GT(stored->size, 4u);
  // The stored bytes must begin with the four-byte mark "ziP\x01" and be under a tenth of the
  // file's size, so the entry is kept packed in the binary.
  EXPECT_EQ(std::memcmp(stored->data, "ziP\x01", 4), 0);
  EXPECT_LT(stored->size, expected.size() / 10);

  auto bytes = LoadResource("qerlin_test_compressed");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(AsText(*bytes), expected);
}

TEST(Resources, OnlyTheCompressionMarkOneIsInflated) {
  auto bytes = LoadResource("QERLIN_TEST_MARK2");
  ASSERT_TRUE(bytes);
  // With 2 in the mark's last byte the entry comes back verbatim, mark included.
  EXPECT_EQ(AsText(*bytes), std::string("ziP\x02not inflated"));
}

TEST(Resources, LoadingIntoAStreamAppendsAndReportsACorruptEntry) {
  // The vector starts with two bytes, so the result shows that the resource is appended after
  // them.
  std::vector<uint8_t> out = {'>', ' '};
  EXPECT_TRUE(LoadResourceInto("QERLIN_TEST_TEXT", out));
  EXPECT_EQ(AsText(out), "> " + test::ReadFile(kSources / "text.txt"));

  std::vector<uint8_t> corrupt = {'x'};
  EXPECT_FALSE(LoadResourceInto("QERLIN_TEST_CORRUPT", corrupt));
  // A failed load keeps what the vector held before, and LoadResource of the same name gives
  // nullopt rather than partial bytes.
  EXPECT_EQ(corrupt.front(), 'x');
  EXPECT_EQ(LoadResource("QERLIN_TEST_CORRUPT"), std::nullopt);
}

TEST(Resources, AbsentResourcesReadAsNothing) {
  // The names include an empty one, an exact name followed by a NUL and more bytes (the view is 18
  // long, so the NUL counts), and a name one letter short. Each must miss, so a lookup neither
  // stops at a NUL nor matches a prefix.
  for (std::string_view name :
       {std::string_view("QERLIN_TEST_MISSING"), std::string_view("NO_SUCH_RESOURCE"),
        std::string_view(""), std::string_view("QERLIN_TEST_TEXT\0X", 18),
        std::string_view("QERLIN_TEST_TEX")}) {
    EXPECT_EQ(LoadResource(name), std::nullopt) << name;
    std::vector<uint8_t> out;
    EXPECT_FALSE(LoadResourceInto(name, out)) << name;
    // Every failed lookup leaves the vector as it was, empty.
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace qerlin::platform
