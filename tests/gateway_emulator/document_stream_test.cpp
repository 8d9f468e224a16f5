// The emulator's reading of uploads as they stream in: archives good and bad, cut anywhere, read
// into copies, and documents larger than it keeps.
#include "document_stream.h"

#include <gtest/gtest.h>

#include "emulator_session.h"

namespace qerlin::gateway {
namespace {

// The office code inside the header is the value ArchivesGoodAndBad expects back as taxOfficeCode.
// The filler of 50000 bytes makes the document far longer than its header.
const std::string kDocument = R"(<?xml version="1.0"?><JPK><Naglowek><tns:KodUrzedu>1471)"
                              R"(</tns:KodUrzedu></Naglowek>)" +
                              std::string(50000, 'w') + "</JPK>";

// One encrypted upload in the form CheckParts takes: the key and IV that decrypt every part, a
// verdict already holding what a header would declare, and the ciphertext of each part in order.
struct Upload {
  HeaderSecrets secrets;
  UploadVerdict verdict;
  std::vector<std::string> parts;
};

// The archive cut into `count` encrypted parts, declared as they are.
Upload Encrypted(const std::string& archive, size_t count, const std::string& document) {
  Upload u;
  // Each call draws a fresh key and IV. Every part is then encrypted on its own with that same
  // pair.
  platform::RandomBytes(u.secrets.key);
  platform::RandomBytes(u.secrets.iv);
  // The declared size and SHA-256 are taken from `document`, not from `archive`. This lets a
  // caller declare less than the archive holds, as the last check of ArchivesGoodAndBad does with
  // 1000 bytes.
  u.verdict.declaredSize = static_cast<int64_t>(document.size());
  u.verdict.declaredSha256 =
      platform::Base64Encode(platform::Sha256Of(platform::AsBytes(document)));
  // Ceiling division: a 1000-byte archive cut into 3 parts gives a chunk of 334, so the parts hold
  // 334, 334 and 332 bytes.
  const size_t chunk = (archive.size() + count - 1) / count;
  for (size_t i = 0; i < count; ++i) {
    // std::min keeps the start inside the string when there are more parts than bytes, so such a
    // part is empty rather than throwing. For example, a 2-byte archive in 3 parts gives a chunk
    // of 1, and part 2 starts at 2, which is empty.
    const std::string plain = archive.substr(std::min(archive.size(), i * chunk), chunk);
    platform::Bytes cipher =
        platform::Aes256CbcEncrypt(u.secrets.key, u.secrets.iv, platform::AsBytes(plain));
    u.parts.emplace_back(cipher.begin(), cipher.end());
    PartRecord record;
    record.fileName = "part" + std::to_string(i);
    // The length and MD5 are declared for the ciphertext, since those are the bytes the storage
    // receives and compares.
    record.declaredLength = static_cast<int64_t>(cipher.size());
    record.declaredMd5 = platform::Base64Encode(platform::Md5Of(cipher));
    u.verdict.parts.push_back(record);
  }
  return u;
}

TEST(DocumentStream, ArchivesGoodAndBad) {
  const std::string zip = ZipOneEntry("jpk.xml", kDocument);
  std::string flipped = zip;
  flipped[14] ^= 0x55;  // the entry's CRC-32 in its local header
  struct Case {
    const char* what;
    std::string archive;
    size_t parts;
    int code;
    std::string problem;
  } cases[] = {
      {"one part", zip, 1, 200, ""},
      {"three parts", zip, 3, 200, ""},
      {"no ZIP", std::string(3000, 'z'), 2, 410, "not a ZIP archive"},
      {"cut in the entry", zip.substr(0, zip.size() / 2), 1, 410, "the archive ends early"},
      {"no directory", zip.substr(0, zip.size() - 22), 1, 410,
       "the archive must hold exactly one entry"},
      {"two archives", zip + zip, 2, 410, "the archive must hold exactly one entry"},
      {"damaged", flipped, 1, 410, "the archive's entry is damaged"},
  };
  // For a refused case only the first problem is compared, and an empty `problem` skips even that.
  for (const Case& c : cases) {
    Upload u = Encrypted(c.archive, c.parts, kDocument);
    CheckParts(u.parts, u.secrets, u.verdict);
    EXPECT_EQ(u.verdict.statusCode, c.code) << c.what;
    if (c.code == 200) {
      EXPECT_EQ(u.verdict.documentXml, kDocument) << c.what;
      EXPECT_EQ(u.verdict.taxOfficeCode, "1471") << c.what;
      EXPECT_EQ(u.verdict.zipEntryName, "jpk.xml") << c.what;
      EXPECT_EQ(u.verdict.documentSize, static_cast<int64_t>(kDocument.size())) << c.what;
    } else if (!c.problem.empty()) {
      ASSERT_FALSE(u.verdict.problems.empty()) << c.what;
      EXPECT_EQ(u.verdict.problems.front(), c.problem) << c.what;
    }
  }

  // An entry larger than the header declares is not read past the declared size.
  Upload larger = Encrypted(zip, 1, kDocument.substr(0, 1000));
  // The entry holds all of kDocument, but the reader was built for a declared size of 1000. The
  // entry must therefore overrun that limit.
  CheckParts(larger.parts, larger.secrets, larger.verdict);
  EXPECT_EQ(larger.verdict.statusCode, 408);
  EXPECT_EQ(larger.verdict.problems.front(), "the archive's entry is larger than declared");
}

TEST(DocumentStream, BytesReadOneAtATimeOrIntoACopyGiveTheSameVerdict) {
  const std::string zip = ZipOneEntry("jpk.xml", kDocument);
  UploadVerdict base;
  base.declaredSize = static_cast<int64_t>(kDocument.size());
  base.declaredSha256 = platform::Base64Encode(platform::Sha256Of(platform::AsBytes(kDocument)));
  const auto* bytes = reinterpret_cast<const uint8_t*>(zip.data());

  // The reader is built with the declared size, as the emulator builds each upload's reader.
  ArchiveReader original(base.declaredSize);
  const size_t half = zip.size() / 2;
  // Feeding half the archive one byte per call makes the reader carry its state across calls. The
  // cut falls at an arbitrary point inside the archive.
  for (size_t i = 0; i < half; ++i) original.add(bytes + i, 1);
  // The copy is taken mid-stream, and both readers then get the same remaining bytes. Both must
  // reach the same accepted verdict, so a copy must carry all reading state. The emulator relies
  // on this when it reads a PUT into a copy of an upload's reader.
  ArchiveReader copy(original);
  copy.add(bytes + half, zip.size() - half);
  original.add(bytes + half, zip.size() - half);
  for (ArchiveReader* reader : {&original, &copy}) {
    // Each reader finishes into its own copy of `base`, so both start from the same declared size
    // and hash.
    UploadVerdict verdict = base;
    reader->finish(verdict);
    EXPECT_TRUE(verdict.accepted()) << verdict.description;
    EXPECT_EQ(verdict.documentXml, kDocument);
  }
}

TEST(DocumentStream, ADocumentAboveTheKeptSizeIsCheckedAndReceiptedWithoutBeingKept) {
  QERLIN_REQUIRE_SHARED_DATA("jpk_vat_api/initupload.xsd");
  EmulatorSession session;
  HandMadeSubmissionOptions o;
  o.partCount = 2;
  // The document runs 4096 bytes past kKeptDocumentSize. The verdict is therefore expected to drop
  // the XML while still recording its size.
  o.document = R"(<?xml version="1.0"?><JPK><KodUrzedu>0202</KodUrzedu>)" +
               std::string(static_cast<size_t>(kKeptDocumentSize) + 4096, 'r') + "</JPK>";
  o.gatewayCertificatePem = session.emulator().gatewayKeyCertificatePem();
  o.authData = "<DaneAutoryzujace/>";
  HandMadeSubmission submission = MakeHandMadeSubmission(o);
  GatewayCall call{.testMode = true};
  UploadRun run = RunUpload(submission, call);
  ASSERT_EQ(run.finish, 200) << run.errMsg;
  auto verdict = session.emulator().verdict(run.referenceNumber);
  ASSERT_TRUE(verdict);
  EXPECT_TRUE(verdict->accepted()) << verdict->description;
  EXPECT_TRUE(verdict->documentXml.empty());
  EXPECT_EQ(verdict->documentSize, static_cast<int64_t>(o.document.size()));
  TOutputRec output;
  EXPECT_EQ(GetStatus(call, output, run.referenceNumber), 200);
  // The receipt still carries the office code and the declared hash, although the verdict kept no
  // XML.
  EXPECT_NE(output.FUPO.find("<KodUrzedu>0202</KodUrzedu>"), std::string::npos);
  EXPECT_NE(output.FUPO.find("<SkrotZlozonejStruktury>" + verdict->declaredSha256),
            std::string::npos);
}

TEST(DocumentStream, APartRefusedByTheStorageLeavesTheUploadToItsNextAttempt) {
  QERLIN_REQUIRE_SHARED_DATA("jpk_vat_api/initupload.xsd");
  EmulatorSession session;
  HandMadeSubmissionOptions o;
  o.partCount = 3;
  o.document = kDocument;
  o.gatewayCertificatePem = session.emulator().gatewayKeyCertificatePem();
  o.authData = "<DaneAutoryzujace/>";
  HandMadeSubmission submission = MakeHandMadeSubmission(o);
  GatewayCall call{.testMode = true};
  std::optional<nlohmann::ordered_json> answer;
  std::string errMsg, reference;
  std::vector<std::string> blobs;
  ASSERT_EQ(SendXML(call, submission.header, answer, errMsg), 200) << errMsg;

  // The second part arrives damaged: the storage refuses it (its MD5 is listed) after it was
  // read on the fly; then every part comes again, whole.
  TSendDataArray damaged = submission.parts;
  // One byte of the second part's ciphertext is flipped, while the header still declares the
  // original MD5. The first part has already gone through whole by then.
  damaged[1].Data[5] ^= 0xff;
  // The storage reads the damaged part into a copy of the upload's reader and then refuses it,
  // because its bytes do not match the MD5. The copy is dropped, and the upload still waits for
  // part 2.
  EXPECT_FALSE(SendBlobs(call, &*answer, damaged, reference, errMsg, blobs));
  // Part 1 comes a second time with the same bytes, so the storage records no replacement problem
  // for it. Parts 2 and 3 are then read in order.
  ASSERT_TRUE(SendBlobs(call, &*answer, submission.parts, reference, errMsg, blobs)) << errMsg;
  ASSERT_EQ(FinishUpload(call, reference, blobs, errMsg), 200) << errMsg;
  auto verdict = session.emulator().verdict(reference);
  ASSERT_TRUE(verdict);
  EXPECT_TRUE(verdict->accepted()) << verdict->description;
  EXPECT_EQ(verdict->documentXml, kDocument);
}

}  // namespace
}  // namespace qerlin::gateway
