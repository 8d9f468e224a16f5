// LoadResourceToStream over the resources that tests/TestResources.cmake embeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/data/resources.h"
#include "platform/data/resources_table.h"
#include "support/test_support.h"

namespace qerlin::platform {
namespace {

// Folder in the build tree that holds the source files of the embedded test resources; the tests
// read them to get the bytes they expect.
const std::filesystem::path kSources = test::BuildDir() / "test-resources";

// Copies the bytes one for one into a std::string so that gtest can compare and print the stream
// as text.
std::string AsText(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Linear, case-sensitive scan of the generated table. It returns a pointer into the static table,
// which stays valid for the whole run, or nullptr when no entry has exactly this name.
const detail::ResourceEntry* StoredEntry(const std::string& name) {
  for (size_t i = 0; i < detail::kResourceCount; ++i)
    if (detail::kResourceTable[i].name == name) return &detail::kResourceTable[i];
  return nullptr;
}

TEST(LoadResourceToStream, TheFirstDotOfAFileNameStandsForAnUnderscore) {
  const std::string schema = test::ReadFile(kSources / "schema.xsd");
  std::vector<uint8_t> stream;
  // The name differs from the stored one only at its first dot, and the bytes must equal
  // schema.xsd exactly.
  EXPECT_TRUE(LoadResourceToStream("qerlin_test_schema.v1.xsd", stream));
  EXPECT_EQ(AsText(stream), schema);
  // Only the first dot: the one before the extension stays.
  for (const char* name : {"QERLIN_TEST_SCHEMA_V1_xsd", "qerlin.test.schema_v1.xsd"}) {
    std::vector<uint8_t> none;
    // A failed lookup must also leave the stream untouched: it starts empty and stays empty.
    EXPECT_FALSE(LoadResourceToStream(name, none)) << name;
    EXPECT_TRUE(none.empty());
  }
}

TEST(LoadResourceToStream, AppendsPlainAndMarkedEntriesAfterWhatTheStreamHolds) {
  struct Case {
    const char* name;
    std::string expected;
  } cases[] = {
      {"QERLIN_TEST_TEXT", test::ReadFile(kSources / "text.txt")},
      {"QERLIN_TEST_COMPRESSED", test::ReadFile(kSources / "compressed.txt")},
      {"QERLIN_TEST_MARK2", std::string("ziP\x02not inflated")},
  };
  for (const Case& c : cases) {
    // The stream starts with one byte, so the comparison below shows that the resource is appended
    // after it and does not replace it.
    std::vector<uint8_t> stream = {'>'};
    EXPECT_TRUE(LoadResourceToStream(c.name, stream)) << c.name;
    EXPECT_EQ(AsText(stream), ">" + c.expected) << c.name;
  }
}

TEST(LoadResourceToStream, AStreamCutShortKeepsWhatWasInflatedAndFails) {
  const std::string full = test::ReadFile(kSources / "compressed.txt");
  const detail::ResourceEntry* stored = StoredEntry("QERLIN_TEST_COMPRESSED");
  ASSERT_NE(stored, nullptr);
  // This copy of the stored entry has half the size, so the packed data ends inside the zlib
  // stream. It goes straight to ReadEntry, since a lookup by name would find the full entry.
  const detail::ResourceEntry truncated{stored->name, stored->data, stored->size / 2};
  std::vector<uint8_t> stream;
  EXPECT_FALSE(detail::ReadEntry(truncated, stream));
  // Bytes inflated before the cut stay in the stream although the call fails, and they must form a
  // non-empty prefix of the file.
  ASSERT_FALSE(stream.empty());
  EXPECT_LT(stream.size(), full.size());
  EXPECT_EQ(AsText(stream), full.substr(0, stream.size()));

  std::vector<uint8_t> corrupt;
  // For the corrupt entry only the result is checked, not what the stream holds.
  EXPECT_FALSE(LoadResourceToStream("QERLIN_TEST_CORRUPT", corrupt));
  std::vector<uint8_t> missing;
  EXPECT_FALSE(LoadResourceToStream("QERLIN_TEST_MISSING", missing));
  EXPECT_TRUE(missing.empty());
}

}  // namespace
}  // namespace qerlin::platform
