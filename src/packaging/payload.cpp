/*
 * Packages one document for upload. It sets up the document's source, hashes the content with
 * SHA-256, and compresses it into a single-entry ZIP that EncryptedPartWriter cuts into kPartSize
 * pieces and encrypts as it grows. It then seals the remaining pieces and names the parts. Each
 * step reports progress through the worker and checks for a break or stop request. A failure
 * stores its message through Fail and yields nullopt. Plain and encrypted copies go to the report
 * directory only when it exists.
 */
#include "packaging/payload.h"

#include <cxxabi.h>

#include <cstdio>

#include "packaging/encrypted_parts.h"
#include "packaging/zip_writer.h"
#include "platform/crypto/crypto.h"
#include "platform/files/paths.h"

namespace qerlin {

namespace {

constexpr uint32_t kDeflateLevel = 2;

// True on either a user break or a stop request; the steps give up without setting an error.
bool Stopping(WorkerContext& worker) { return worker.userBreak() || worker.stopRequested(); }

// Records a failed step: the bare message for the pipeline, the prefixed one as session error.
void Fail(WorkerContext& worker, const std::string& prefix, const std::string& message) {
  worker.errorMsg() = message;
  worker.setSessionError(-1, prefix + message);
}

// "<dir>/<name>" for the report copies, or nullopt when there is no existing report directory.
std::optional<std::string> ReportBase(const std::optional<std::string>& raportDir,
                                      const std::string& name) {
  // A missing, empty or nonexistent directory means neither report copy is made.
  if (!raportDir || raportDir->empty() || !platform::IsDirectory(*raportDir)) return std::nullopt;
  return platform::AddBackslash(*raportDir) + name;
}

// The whole part and the tenths digit are computed in integers. For example, 1536 over 1024 gives
// tenths 15 and the text "1.5", and a zero tenth is left off, so 2048 gives "2".
std::string OneDecimal(int64_t value, int64_t divisor) {
  // Rounded to tenths, halves up; exact for every byte count.
  int64_t tenths = value / divisor * 10 + (value % divisor * 10 + divisor / 2) / divisor;
  // A zero whole part is left empty, so 100 over 1024 gives ".1".
  std::string text = tenths / 10 == 0 ? std::string() : std::to_string(tenths / 10);
  if (tenths % 10 != 0) {
    text += '.';
    text += std::to_string(tenths % 10);
  }
  return text;
}

// SHA-256 over the content, one progress call per read; a break raises UserBreakError from the
// read, which fails the step like any other read failure.
bool HashDocument(WorkerContext& worker, PreparedDocument& doc, const PackagingOptions& options,
                  std::string& sha256Base64) {
  // The read callback adds each read's growth to FFilePosition. FileSize grows by the data size,
  // so the total covers hashing.
  DocumentSource& source = *doc.source;
  TProgressRec& progress = worker.progress();
  worker.reportStep("Obliczanie skrótu " + SizeText(source.size()));
  source.setOnRead([&worker, &progress](int64_t growth) {
    progress.FFilePosition += growth;
    worker.notifyProgress();
    if (Stopping(worker)) throw UserBreakError();
  });
  // Hashing starts at the document's start offset and runs until the source returns an empty read.
  source.seek(doc.startOffset);
  progress.FileSize += doc.dataSize;

  std::array<uint8_t, 32> digest{};
  try {
    platform::Sha256 hash;
    for (auto bytes = source.next(options.readSize); !bytes.empty();
         bytes = source.next(options.readSize))
      hash.update(bytes);
    digest = hash.finish();
  } catch (const std::exception& e) {
    Fail(worker, "Obliczanie skrótu: ", e.what());
    return false;
  }
  // A break seen after the last read ends the step without an error message.
  if (Stopping(worker)) return false;

  // FFilePosition is reset so that compression reports its positions from zero.
  progress.OffsetPosition = doc.dataSize;
  progress.FFilePosition = 0;
  // Later reads no longer move progress or raise breaks through this callback.
  source.setOnRead(nullptr);
  sha256Base64 = platform::Base64Encode(digest);
  return true;
}

// Compresses the content into the archive, which the writer cuts and encrypts as it grows.
// False on a break (no error) or a failure (error set).
bool CompressDocument(WorkerContext& worker, PreparedDocument& doc, EncryptedPartWriter& writer,
                      const PackagingOptions& options) {
  TProgressRec& progress = worker.progress();
  worker.reportStep("Kompresowanie danych " + SizeText(doc.source->size()));
  ZipEntrySpec entry;
  entry.name = doc.name;
  entry.startOffset = doc.startOffset;
  entry.size = doc.dataSize;
  entry.level = kDeflateLevel;
  entry.readSize = options.readSize;
  bool completed = false;
  try {
    // The callback sets the absolute position processed; returning false asks the ZIP writer to
    // stop.
    completed = WriteSingleEntryZip(*doc.source, entry, writer, [&](int64_t processed) {
      progress.FFilePosition = processed;
      worker.notifyProgress();
      return !Stopping(worker);
    });
  } catch (const EncryptError& e) {
    Fail(worker, "SymCrypto.Encrypt: ", e.what());
    return false;
  } catch (const std::exception& e) {
    Fail(worker, "Kompresowanie: ", e.what());
    return false;
  }
  // finishArchive runs only for a completed archive, so the report copy is never committed for a
  // broken-off one.
  if (!completed || Stopping(worker)) return false;
  try {
    writer.finishArchive();
  } catch (const std::exception& e) {
    Fail(worker, "Kompresowanie: ", e.what());
    return false;
  }
  return true;
}

std::optional<PackagedDocument> Package(WorkerContext& worker, const TDataRecInt& document,
                                        int index, const SessionCipher& cipher,
                                        const std::optional<std::string>& raportDir,
                                        const PackagingOptions& options) {
  std::optional<PreparedDocument> doc = SetUpDocumentSource(worker, document, index);
  if (!doc) return std::nullopt;

  PackagedDocument result;
  result.name = doc->name;
  result.formCode = doc->formCode;
  result.dataSize = doc->dataSize;
  if (!HashDocument(worker, *doc, options, result.sha256Base64)) return std::nullopt;

  std::optional<std::string> reportBase = ReportBase(raportDir, doc->name);
  // An optional is used so that the writer, whose constructor can throw while opening the copy
  // file, is built inside the try block.
  std::optional<EncryptedPartWriter> writer;
  try {
    writer.emplace(cipher, kPartSize, options.maxArchiveSize,
                   reportBase ? std::optional(*reportBase + ".zip") : std::nullopt);
  } catch (const std::exception& e) {
    Fail(worker, "Kompresowanie: ", e.what());
    return std::nullopt;
  }
  if (!CompressDocument(worker, *doc, *writer, options)) return std::nullopt;
  doc.reset();  // the source and any temporary file go as soon as the archive is complete

  // Decided from the whole archive's length. An archive of exactly kPartSize bytes is one part
  // named "stem.zip"; one byte more gives "stem.000" and "stem.001".
  const bool split = writer->length() > kPartSize;
  worker.reportStep("Podpisywanie");
  // A final stop check comes before the remaining pieces are encrypted.
  if (Stopping(worker)) return std::nullopt;
  try {
    result.parts =
        writer->finishParts(reportBase ? std::optional(*reportBase + ".zip.aes") : std::nullopt);
  } catch (const std::exception& e) {
    Fail(worker, "SymCrypto.Encrypt: ", e.what());
    return std::nullopt;
  }
  for (size_t j = 0; j < result.parts.size(); ++j)
    result.parts[j].Filename = PartName(result.name, split, static_cast<int64_t>(j));
  return result;
}

}  // namespace

// Wipes the key and IV bytes when the cipher is destroyed.
SessionCipher::~SessionCipher() {
  platform::WipeBytes(key);
  platform::WipeBytes(iv);
}

SessionCipher SessionCipher::Generate() {
  SessionCipher cipher;
  platform::RandomBytes(cipher.key);
  platform::RandomBytes(cipher.iv);
  return cipher;
}

std::optional<PackagedDocument> PackageDocument(WorkerContext& worker, const TDataRecInt& document,
                                                int index, const SessionCipher& cipher,
                                                const std::optional<std::string>& raportDir) {
  return PackageDocument(worker, document, index, cipher, raportDir, PackagingOptions{});
}

std::optional<PackagedDocument> PackageDocument(WorkerContext& worker, const TDataRecInt& document,
                                                int index, const SessionCipher& cipher,
                                                const std::optional<std::string>& raportDir,
                                                const PackagingOptions& options) {
  try {
    return Package(worker, document, index, cipher, raportDir, options);
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    // Only a failure between the steps (out of memory, say) comes here.
    Fail(worker, "Kompresowanie: ", e.what());
  } catch (...) {
    // Exceptions not derived from std::exception get a generic message.
    Fail(worker, "Kompresowanie: ", "Nieznany błąd.");
  }
  return std::nullopt;
}

std::string SizeText(int64_t bytes) {
  if (bytes < 0) bytes = 0;
  // Sizes above one million bytes are shown in units of 1048576. For example, 1500000 gives
  // "1.4MB", while 1000000 gives "976.6KB".
  if (bytes > 1'000'000) return OneDecimal(bytes, 1'048'576) + "MB";
  return OneDecimal(bytes, 1'024) + "KB";
}

std::string PartName(const std::string& documentName, bool split, int64_t index) {
  // Only the text after the last dot is dropped: "JPK.xml" becomes "JPK.zip", or "JPK.000" and
  // onward when the archive is split.
  size_t dot = documentName.rfind('.');
  std::string stem = dot == std::string::npos ? documentName : documentName.substr(0, dot);
  if (!split) return stem + ".zip";
  char number[32];
  // The precision 3 pads the index to at least three digits: 0 gives ".000" and 12 gives ".012".
  std::snprintf(number, sizeof number, ".%.*lld", 3, static_cast<long long>(index));
  return stem + number;
}

}  // namespace qerlin
