/*
 * Turns one submission document, a file on disk or a string in memory, into a PreparedDocument for
 * hashing and compression. SetUpDocumentSource fits the name, then either opens the file or keeps
 * the in-memory data in memory or in a temporary file, scans the form code and sets the progress
 * size; failures become the worker's session error. DocumentSource gives every backing one clamped
 * position and one read-growth report, while subclasses only supply bytes through fetch.
 * FileSource rejects a file whose size or modification time has changed by the read that reaches
 * its end.
 */
#include "packaging/document_source.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/system_facts.h"
#include "platform/text/text.h"

namespace qerlin {

namespace {

// Bytes per read of the form-code scan.
constexpr size_t kScanRead = size_t{64} << 10;
constexpr uint8_t kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};
// What the gateway's header takes as a file name, and the characters that a part's name puts
// after the stem in place of the extension (".zip", ".000").
constexpr size_t kMinName = 5, kMaxName = 55, kPartSuffix = 4;
// The most one write(2) call moves; the loop goes on until everything is written.
constexpr size_t kMaxWrite = 0x7ffff000;

using platform::ErrnoText;

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Content already in memory, read in place.
class MemorySource final : public DocumentSource {
 public:
  explicit MemorySource(const std::string& data)
      : DocumentSource(static_cast<int64_t>(data.size())), data_(data) {}

 protected:
  std::span<const uint8_t> fetch(int64_t offset, size_t count) override {
    // Points into the caller's string without copying, so that string must stay alive and
    // unchanged while the source is used.
    return {reinterpret_cast<const uint8_t*>(data_.data()) + offset, count};
  }

 private:
  const std::string& data_;
};

// A file read through its descriptor. Size and modification time are fixed when the source is
// made: a file that ends early, or has another size or time once read to its end, was changed
// meanwhile, which is an error, never a silently different document.
class FileSource final : public DocumentSource {
 public:
  // `st`: the file's status when it was opened (or, for a temporary file, filled).
  FileSource(std::string displayName, UniqueFd fd, const struct stat& st,
             std::optional<platform::TempFile> temp = std::nullopt)
      : DocumentSource(st.st_size),
        displayName_(std::move(displayName)),
        fd_(std::move(fd)),
        modified_(st.st_mtim),
        temp_(std::move(temp)) {}

 protected:
  std::span<const uint8_t> fetch(int64_t offset, size_t count) override {
    // The buffer only grows, to the largest count asked so far, and each returned view is
    // overwritten by the next fetch.
    if (capacity_ < count) {
      buffer_.reset(new uint8_t[count]);
      capacity_ = count;
    }
    size_t done = 0;
    while (done < count) {
      // pread may return fewer bytes than asked, so the loop goes on from `done`; EINTR is
      // retried.
      ssize_t n = ::pread(fd_.get(), buffer_.get() + done, count - done,
                          static_cast<off_t>(offset + static_cast<int64_t>(done)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        throw SourceError("Błąd odczytu pliku \"" + displayName_ + "\": " + ErrnoText(errno));
      // End of file before the size fixed at set-up means the file has shrunk, reported as a
      // change.
      if (n == 0) throw changed();
      done += static_cast<size_t>(n);
    }
    // Only a read ending exactly at the stored size runs the fstat check; a read stopping short of
    // the end never does.
    if (offset + static_cast<int64_t>(count) == size()) checkSizeUnchanged();
    return {buffer_.get(), count};
  }

 private:
  SourceError changed() const {
    return SourceError("Plik \"" + displayName_ + "\" zmienił się w trakcie przetwarzania.");
  }

  void checkSizeUnchanged() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
      throw SourceError("Błąd odczytu pliku \"" + displayName_ + "\": " + ErrnoText(errno));
    if (st.st_size != size() || st.st_mtim.tv_sec != modified_.tv_sec ||
        st.st_mtim.tv_nsec != modified_.tv_nsec)
      throw changed();
  }

  std::string displayName_;
  UniqueFd fd_;
  struct timespec modified_;
  std::optional<platform::TempFile> temp_;  // removed with the source
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
};

bool KeptInFileName(char16_t unit) {
  return (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'Z') ||
         (unit >= u'a' && unit <= u'z') || unit == u'-' || unit == u'.' || unit == u'_';
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string DocumentName(const TDataRecInt& document, int index) {
  std::string name = BaseName(document.Filename);
  // An empty path, or one ending in '/', has no base name and gets a numbered one: index 0 gives
  // "XMLFile_1.XML".
  if (name.empty()) name = "XMLFile_" + std::to_string(index + 1) + ".XML";
  return name;
}

void WriteAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t remaining = data.size();
  while (remaining > 0) {
    ssize_t n = ::write(fd, p, std::min(remaining, kMaxWrite));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SourceError("Nie można zapisać pliku tymczasowego: " + ErrnoText(errno));
    // A write that moves nothing would never finish.
    if (n == 0) throw SourceError("Nie można zapisać pliku tymczasowego: brak miejsca na dysku.");
    p += n;
    remaining -= static_cast<size_t>(n);
  }
}

std::unique_ptr<FileSource> OpenFile(const std::string& path) {
  // Non-blocking, so that a FIFO given as the document cannot hang the worker in open().
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0)
    throw SourceError("Nie można otworzyć pliku \"" + path + "\": " + ErrnoText(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    throw SourceError("Nie można odczytać pliku \"" + path + "\": " + ErrnoText(errno));
  // Directories, devices and FIFOs are refused using the status of the descriptor just opened, not
  // a second lookup of the path.
  if (!S_ISREG(st.st_mode)) throw SourceError("\"" + path + "\" nie jest zwykłym plikiem.");
  return std::make_unique<FileSource>(path, std::move(fd), st);
}

// The scan of a file from its start, as far as it needs to read.
FormCodeScan ScanSource(DocumentSource& source, const std::function<bool()>& interrupted) {
  FormCodeReader reader(interrupted);
  source.seek(0);
  // A true from feed means the reader has what it needs, so the rest of the file is not read.
  for (auto bytes = source.next(kScanRead); !bytes.empty(); bytes = source.next(kScanRead))
    if (reader.feed({reinterpret_cast<const char*>(bytes.data()), bytes.size()})) break;
  return reader.finish();
}

void SetUpFile(WorkerContext& worker, const TDataRecInt& document, PreparedDocument& prepared) {
  auto source = OpenFile(document.Filename);
  prepared.formCode = ScanSource(*source, [&worker] { return worker.breakRequested(); });

  // The scan has read from offset 0, so the byte-order mark check needs its own seek back; a file
  // shorter than 3 bytes yields fewer bytes and counts as having no mark.
  source->seek(0);
  auto mark = source->next(3);
  bool hasMark = mark.size() == 3 && std::equal(mark.begin(), mark.end(), kByteOrderMark);
  prepared.startOffset = hasMark ? 3 : 0;
  source->seek(prepared.startOffset);
  // For example, a 1000-byte file with a mark gets startOffset 3, dataSize 997, and the source is
  // left at position 3.
  prepared.dataSize = source->size() - prepared.startOffset;
  worker.progress().FileSize = prepared.dataSize;
  prepared.source = std::move(source);
}

// nullopt when neither memory nor the temporary volume can take the content.
bool SetUpMemory(WorkerContext& worker, const TDataRecInt& document, PreparedDocument& prepared) {
  const auto& facts = platform::CurrentSystemFacts();
  const platform::MemoryStatus memory = facts.memoryStatus();
  const uint64_t size = document.Data.size();

  std::optional<platform::TempFile> temp;
  // Memory is used when free physical memory exceeds the size; otherwise a temporary file is tried
  // first.
  bool inMemory = memory.availablePhysical > size;
  if (!inMemory) {
    std::string folder;
    try {
      folder = platform::PrivateTempDir();
      temp.emplace(platform::CreateTempFile(folder, "tmp"));
    } catch (const std::exception& e) {
      throw SourceError(std::string("Nie można utworzyć pliku tymczasowego: ") + e.what());
    }
    // Unknown free space counts as 0; the file needs more than its size plus a tenth, so 1000
    // bytes need over 1100 free.
    uint64_t freeSpace = facts.freeDiskSpace(folder).value_or(0);
    if (freeSpace <= size + size / 10) {
      temp.reset();  // closes and removes the empty file
      // Without room on disk, memory is still used unless the size reaches the available virtual
      // memory, the one case that sets the session error and returns false.
      if (size >= memory.availableVirtual) {
        std::string& message = worker.errorMsg();
        message =
            "Zbyt mało pamięci na przetworzenie danych o wielkości: " + std::to_string(size) + "B!";
        worker.setSessionError(-1, "Kompresowanie: " + message);
        return false;
      }
      inMemory = true;
    }
  }

  worker.progress().FileSize = static_cast<int64_t>(size);
  prepared.formCode = ScanFormCode(document.Data, [&worker] { return worker.breakRequested(); });
  prepared.startOffset = 0;
  prepared.dataSize = static_cast<int64_t>(size);
  if (inMemory) {
    prepared.source = std::make_unique<MemorySource>(document.Data);
    return true;
  }
  WriteAll(temp->fd(), document.Data);
  struct stat st {};
  // The written size must equal the data's, and this status becomes the FileSource's fixed size
  // and time, which the later change check compares against.
  if (::fstat(temp->fd(), &st) != 0 || static_cast<uint64_t>(st.st_size) != size)
    throw SourceError("Nie można zapisać pliku tymczasowego " + temp->path() + ".");
  // The descriptor leaves the TempFile, which still goes into the source and keeps its path.
  UniqueFd fd(temp->releaseFd());
  std::string path = temp->path();
  prepared.source = std::make_unique<FileSource>(path, std::move(fd), st, std::move(temp));
  return true;
}

}  // namespace

std::string SanitizeFileName(const std::string& utf8Name) {
  std::u16string units = platform::Utf8ToUtf16(utf8Name);
  std::string safe;
  safe.reserve(units.size());
  // One output character per UTF-16 unit: "żółw.xml" becomes "___w.xml", and a character outside
  // the BMP, two units, becomes "__".
  for (char16_t unit : units) safe += KeptInFileName(unit) ? static_cast<char>(unit) : '_';
  return safe;
}

std::string FitFileName(const std::string& safeName) {
  const size_t dot = safeName.rfind('.');
  // With no dot, substr(0, npos) keeps the whole name as the stem and the extension stays empty.
  std::string stem = safeName.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : safeName.substr(dot);
  if (extension.size() > kMaxName - 1) extension.resize(kMaxName - 1);
  // The stem is at most 51, so a part's name of stem plus four characters still fits 55. Examples:
  // "a.x" gives stem "a" and extension ".x", padded to "a__.x"; a 60-character extension is cut to
  // 54, leaving room for a one-character stem.
  const size_t maxStem = std::min(kMaxName - kPartSuffix, kMaxName - extension.size());
  if (stem.size() > maxStem) stem.resize(maxStem);
  if (stem.empty()) stem.push_back('_');
  if (stem.size() + extension.size() < kMinName)
    stem.append(kMinName - stem.size() - extension.size(), '_');
  return stem + extension;
}

std::string RefusalText(const TDataRecInt& document, const std::string& reason) {
  const std::string cannot = " nie może zostać wysłany: ";
  if (!document.InMemory) return "Plik \"" + document.Filename + "\"" + cannot + reason;
  // An in-memory document without a name gets the generic wording with no quotes.
  if (document.Filename.empty()) return "Dokument" + cannot + reason;
  return "Dokument \"" + document.Filename + "\"" + cannot + reason;
}

FormCodeScan ScanFileFormCode(const std::string& path, const std::function<bool()>& interrupted) {
  return ScanSource(*OpenFile(path), interrupted);
}

UserBreakError::UserBreakError()
    : std::runtime_error("Wysyłanie zostało przerwane przez użytkownika.") {}

// Clamped into [0, size]: seek(-5) goes to 0, and a seek past the end goes to the end.
void DocumentSource::seek(int64_t position) { position_ = std::clamp<int64_t>(position, 0, size_); }

std::span<const uint8_t> DocumentSource::next(size_t maxCount) {
  size_t count =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(maxCount), size_ - position_));
  // At the end no fetch is made and the view is empty, which ends loops reading through next.
  if (count == 0) return {};
  auto bytes = fetch(position_, count);
  position_ += static_cast<int64_t>(count);
  // Only bytes beyond the highest position reached while a handler was installed are reported:
  // read 100, seek to 0, read 150, and the handler gets 100, then 50.
  if (onRead_ && position_ > maxPosition_) {
    int64_t growth = position_ - maxPosition_;
    maxPosition_ = position_;
    onRead_(growth);
  }
  return bytes;
}

void DocumentSource::setOnRead(std::function<void(int64_t growth)> handler) {
  onRead_ = std::move(handler);
  if (!onRead_) maxPosition_ = 0;
}

std::optional<PreparedDocument> SetUpDocumentSource(WorkerContext& worker,
                                                    const TDataRecInt& document, int index) {
  try {
    PreparedDocument prepared;
    std::string name = DocumentName(document, index);
    prepared.name = FitFileName(SanitizeFileName(name));
    // A name changed by sanitising or fitting is logged with both its old and new forms.
    if (prepared.name != name)
      worker.logMessage("Przekonwertowano nazwę pliku \"" + name + "\" na: \"" + prepared.name +
                        "\"");
    if (!document.InMemory) {
      SetUpFile(worker, document, prepared);
    } else if (!SetUpMemory(worker, document, prepared)) {
      return std::nullopt;
    }
    TProgressRec& progress = worker.progress();
    // The progress size grows by a twentieth: 1000 becomes 1050.
    progress.FileSize += progress.FileSize / 20;
    return prepared;
  } catch (const ScanInterrupted&) {
    // A break, not a failure: the end of the session reports it.
    worker.progress().UserBreak = true;
    return std::nullopt;
  } catch (const abi::__forced_unwind&) {
    // Thread cancellation unwinds as abi::__forced_unwind, which must be rethrown; the catch-all
    // below would otherwise swallow it.
    throw;
  } catch (const std::exception& e) {
    worker.errorMsg() = e.what();
  } catch (...) {
    worker.errorMsg() = "Nieznany błąd.";
  }
  // Every caught failure other than a break ends here, becoming the session error with the same
  // prefix as the archive errors.
  worker.setSessionError(-1, "Kompresowanie: " + worker.errorMsg());
  return std::nullopt;
}

}  // namespace qerlin
