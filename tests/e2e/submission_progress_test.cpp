// What the host's progress callback sees of a real two-document submission (step texts with the
// document suffix, counts, sizes and positions), and the copies a report directory receives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "packaging/payload.h"
#include "platform/crypto/crypto.h"
#include "submission_fixture.h"

namespace qerlin::test {
namespace {

using Progress = CallbackLog::Progress;

// Fixture adding two helpers: one runs a complete certificate-signed, test-mode submission and
// returns its numbers, the other reads back how many bytes the emulator was told to expect for a
// number.
class SubmissionProgress : public SubmissionTest {
 protected:
  // Submits the documents (certificate, test mode) and returns their numbers.
  std::vector<std::string> SubmitAll(const std::vector<HostDocument>& documents) {
    // The credential is set before queueing and passed again to Submit, which needs it to choose
    // between SignSendJPK and the engine's start.
    UseCredential(Credential::CertBytes);
    for (const HostDocument& document : documents) Queue(document);
    void* session = Submit(/*testMode=*/true, Credential::CertBytes);
    EXPECT_NE(session, nullptr);
    // On a null session the helper returns an empty list instead of waiting, so the caller's size
    // assertion fails.
    if (!session) return {};
    std::vector<std::string> numbers = WaitNumbers(session);
    EXPECT_EQ(LastError().first, 0);
    EXPECT_EQ(numbers.size(), documents.size());
    return numbers;
  }

  // Sums declaredLength over the parts the emulator recorded for `number`; an unknown number
  // yields 0, which would then turn up as a wrong size text and wrong upload bounds.
  int64_t PartsTotal(const std::string& number) {
    const std::optional<gateway::UploadVerdict> verdict = emulator().verdict(number);
    int64_t total = 0;
    if (!verdict) return total;
    for (const gateway::PartRecord& part : verdict->parts) total += part.declaredLength;
    return total;
  }
};

// The indexes of the records whose text is `text`.
std::vector<size_t> Find(const std::vector<Progress>& records, const std::string& text) {
  std::vector<size_t> found;
  for (size_t i = 0; i < records.size(); ++i)
    if (records[i].text == text) found.push_back(i);
  return found;
}

TEST_F(SubmissionProgress, StepTextsCountsAndPositionsFollowEachDocument) {
  // 1,000,000 bytes read as 976.6KB, one byte more as 1MB.
  const std::vector<HostDocument> documents = {InMemory("a.xml", JpkDocumentOfSize(1'000'000)),
                                               InMemory("b.xml", JpkDocumentOfSize(1'000'001))};
  const std::vector<std::string> numbers = SubmitAll(documents);
  ASSERT_EQ(numbers.size(), 2u);
  const std::vector<Progress> records = CallbackLog::Instance().Progresses();
  ASSERT_FALSE(records.empty());

  // The session's first call counts two steps per document; every later one counts two.
  EXPECT_EQ(records[0].filesCount, 4);
  // The opening call reports no file, size, position or text yet.
  EXPECT_EQ(records[0].currentFile, 0);
  EXPECT_EQ(records[0].fileSize, 0);
  EXPECT_EQ(records[0].position, 0);
  EXPECT_EQ(records[0].text, "");
  for (size_t i = 1; i < records.size(); ++i) EXPECT_EQ(records[i].filesCount, 2) << i;
  for (const Progress& p : records) EXPECT_EQ(p.err, 0);

  // The texts in order, each repeated call shown once.
  std::vector<std::string> texts;
  // Collapses consecutive duplicates, so a step reported many times, such as hashing, appears once
  // in `texts`.
  for (const Progress& p : records)
    if (texts.empty() || texts.back() != p.text) texts.push_back(p.text);
  const std::string sizes[] = {"976.6KB", "1MB"};
  std::vector<std::string> expected = {""};
  // The suffix is the document's zero-based index, and every document's steps end with a call
  // whose text is empty.
  for (int k = 0; k < 2; ++k) {
    const std::string suffix = "(" + std::to_string(k) + ")";
    expected.insert(expected.end(), {"Obliczanie skrótu " + sizes[k] + suffix,
                                     "Kompresowanie danych " + sizes[k] + suffix,
                                     "Podpisywanie" + suffix, "Wysyłanie nagłówka" + suffix,
                                     "Wysyłanie pliku " + SizeText(PartsTotal(numbers[k])) + suffix,
                                     "Finalizacja" + suffix, ""});
  }
  // Reading the status comes once, after both documents, and carries the last document's index.
  expected.push_back("Czytanie statusu wysłanych danych(1)");
  EXPECT_EQ(texts, expected);

  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE("document " + std::to_string(k));
    const std::string suffix = "(" + std::to_string(k) + ")";
    // `d` is the source length and `p` the uploaded length; the expected sizes below derive from
    // them.
    const int64_t d = static_cast<int64_t>(documents[k].content.size());
    const int64_t p = PartsTotal(numbers[k]);

    // Document start, then hashing: the source's length and a twentieth, then twice the length.
    const auto hashing = Find(records, "Obliczanie skrótu " + sizes[k] + suffix);
    ASSERT_GE(hashing.size(), 2u);
    const Progress& start = records[hashing[0] - 1];
    EXPECT_EQ(start.currentFile, 1);
    EXPECT_EQ(start.fileSize, 0);
    EXPECT_EQ(start.position, 0);
    EXPECT_EQ(records[hashing[0]].currentFile, 1);
    // For d = 1,000,000 the first hashing call reports 1,000,000 + 50,000 = 1,050,000 and later
    // ones 2,050,000; for d = 1,000,001 integer division still gives 50,000, so 1,050,001 and
    // 2,050,001.
    EXPECT_EQ(records[hashing[0]].fileSize, d + d / 20);
    EXPECT_EQ(records[hashing[0]].position, 0);
    for (size_t i = 1; i < hashing.size(); ++i) {
      EXPECT_EQ(records[hashing[i]].fileSize, 2 * d + d / 20);
      EXPECT_GE(records[hashing[i]].position, records[hashing[i - 1]].position);
    }
    // Hashing ends exactly at the source length, the point compression then starts from.
    EXPECT_EQ(records[hashing.back()].position, d);

    // Compression counts on from the hashed length.
    const auto compressing = Find(records, "Kompresowanie danych " + sizes[k] + suffix);
    ASSERT_FALSE(compressing.empty());
    EXPECT_EQ(records[compressing[0]].position, d);
    for (size_t i : compressing) {
      EXPECT_EQ(records[i].fileSize, 2 * d + d / 20);
      EXPECT_GE(records[i].position, d);
      // Compression stays inside the same total that hashing announced, between d and 2d + d/20.
      EXPECT_LE(records[i].position, 2 * d + d / 20);
    }

    // The header: halfway from where the packaging stopped to the end, reported twice.
    const auto header = Find(records, "Wysyłanie nagłówka" + suffix);
    ASSERT_EQ(header.size(), 2u);
    const Progress& before = records[header[0] - 1];
    EXPECT_EQ(before.text, "Podpisywanie" + suffix);
    // For example, with the signing call at position 2,000,000 of 2,050,000, the header is
    // reported at 2,000,000 + 50,000 / 2 = 2,025,000.
    EXPECT_EQ(records[header[0]].position,
              before.position + (before.fileSize - before.position) / 2);
    // The second header call repeats the position and is still counted as the first step.
    EXPECT_EQ(records[header[1]].position, records[header[0]].position);
    EXPECT_EQ(records[header[1]].currentFile, 1);

    // The upload: the second step, counted against the parts' length, never moving back.
    const auto upload = Find(records, "Wysyłanie pliku " + SizeText(p) + suffix);
    ASSERT_FALSE(upload.empty());
    // The upload switches to step 2, and the total becomes the parts' length, with the position
    // starting again at 0.
    EXPECT_EQ(records[upload[0]].currentFile, 2);
    EXPECT_EQ(records[upload[0]].fileSize, p);
    EXPECT_EQ(records[upload[0]].position, 0);
    for (size_t i = 1; i < upload.size(); ++i) {
      EXPECT_GE(records[upload[i]].position, records[upload[i - 1]].position);
      EXPECT_LE(records[upload[i]].position, p);
    }
    const auto finishing = Find(records, "Finalizacja" + suffix);
    ASSERT_EQ(finishing.size(), 1u);
    // The call right after the single "Finalizacja" call closes the document and keeps the
    // upload's last position.
    const Progress& finished = records[finishing[0] + 1];  // the document's last call
    EXPECT_EQ(finished.text, "");
    EXPECT_EQ(finished.currentFile, 2);
    EXPECT_EQ(finished.fileSize, p);
    EXPECT_EQ(finished.position, records[upload.back()].position);
  }
}

TEST_F(SubmissionProgress, AReportDirectoryReceivesTheArchivesAndTheLastHeader) {
  const std::filesystem::path reports = work() / "raporty";
  std::filesystem::create_directories(reports);
  ::SetRaportDir(platform::Utf8ToUtf16(reports.string()).c_str());
  const std::vector<std::string> numbers =
      SubmitAll({InMemory("a.xml", JpkDocument("A")), InMemory("b.xml", JpkDocument("B"))});
  ASSERT_EQ(numbers.size(), 2u);

  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(reports))
    names.insert(entry.path().filename());
  // Each document leaves its archive and its encrypted archive under its own name; the header file
  // has one fixed name for all documents.
  EXPECT_EQ(names, (std::set<std::string>{"a.xml.zip", "a.xml.zip.aes", "b.xml.zip",
                                          "b.xml.zip.aes", "Initupload_.xml"}));

  for (int k = 0; k < 2; ++k) {
    const std::string name = k == 0 ? "a.xml" : "b.xml";
    const auto verdict = emulator().verdict(numbers[k]);
    ASSERT_TRUE(verdict.has_value());
    ASSERT_EQ(verdict->parts.size(), 1u);
    const std::string zip = ReadFile(reports / (name + ".zip"));
    const std::string aes = ReadFile(reports / (name + ".zip.aes"));
    EXPECT_EQ(zip.substr(0, 4), std::string("PK\x03\x04", 4));
    // The archive, and the very part that was uploaded.
    EXPECT_EQ(static_cast<int64_t>(zip.size() / 16 * 16 + 16), verdict->parts[0].declaredLength);
    // The MD5 of the `.aes` copy matches the uploaded part's declared MD5, so the copy holds the
    // bytes that were sent.
    EXPECT_EQ(platform::Base64Encode(platform::Md5Of(platform::AsBytes(aes))),
              verdict->parts[0].declaredMd5);
  }
  // The header of each document overwrites the one before.
  const auto headers = Requests("POST", "/InitUploadSigned");
  ASSERT_EQ(headers.size(), 2u);
  // The file matches the second document's InitUploadSigned body, so the first header was
  // replaced.
  EXPECT_TRUE(ReadFile(reports / "Initupload_.xml") == headers[1].body);
}

TEST_F(SubmissionProgress, AReportDirectoryThatDoesNotExistGetsNothingAndHarmsNothing) {
  const std::filesystem::path missing = work() / "brak";
  ::SetRaportDir(platform::Utf8ToUtf16(missing.string()).c_str());
  const std::vector<std::string> numbers = SubmitAll({InMemory("a.xml", JpkDocument("A"))});
  ASSERT_EQ(numbers.size(), 1u);
  const std::optional<gateway::UploadVerdict> verdict = emulator().verdict(numbers[0]);
  ASSERT_TRUE(verdict.has_value());
  EXPECT_TRUE(verdict->accepted());
  // The module does not create a report directory that is missing, and the submission is still
  // accepted.
  EXPECT_FALSE(std::filesystem::exists(missing));
  // No header copy lands in the work folder either, as a fallback for the missing directory.
  for (const auto& entry : std::filesystem::directory_iterator(work()))
    EXPECT_EQ(entry.path().filename().string().find("Initupload"), std::string::npos)
        << entry.path();
}

}  // namespace
}  // namespace qerlin::test
