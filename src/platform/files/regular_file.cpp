/*
 * Reads whole files only when they are regular files of bounded size, copies a regular file beside
 * its target and moves it into place, and finds a file by name regardless of letter case. Each
 * read opens the path once and checks and reads that one descriptor, so what is checked is what is
 * read. Refused and Unreadable build the failed WholeFile that callers test with its bool operator
 * and turn into Polish text with UnreadReason. Descriptor closes each descriptor on every return
 * path.
 */
#include "platform/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/crypto/crypto.h"
#include "platform/files/paths.h"
#include "platform/system_facts.h"
#include "platform/text/text.h"

namespace qerlin::platform {

namespace {

namespace fs = std::filesystem;

// Only `problem`, `reason` and `error` are set; `bytes` stays empty in every refused result.
WholeFile Refused(WholeFile::Problem problem, std::string reason, int error = 0) {
  WholeFile file;
  file.problem = problem;
  file.reason = std::move(reason);
  file.error = error;
  return file;
}

WholeFile Unreadable(int error) {
  return Refused(WholeFile::Problem::Unreadable, ErrnoText(error), error);
}

// Sole owner of a descriptor; a negative one, from a failed open, is never closed, and copying is
// deleted so no descriptor is closed twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// True only at end of input with every byte written; a write that stores fewer bytes than asked is
// resumed at the rest, and a failed or zero-byte write stops the copy.
bool CopyBytes(int from, int to) {
  char block[64 * 1024];
  for (;;) {
    const ssize_t count = read(from, block, sizeof block);
    if (count == 0) return true;
    if (count < 0) return false;
    for (ssize_t done = 0; done < count;) {
      const ssize_t written = write(to, block + done, static_cast<size_t>(count - done));
      if (written <= 0) return false;
      done += written;
    }
  }
}

}  // namespace

WholeFile ReadRegularFile(const std::string& path, size_t maxSize) {
  using Problem = WholeFile::Problem;
  const std::string tooLarge = "larger than " + std::to_string(maxSize) + " bytes";
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; it is refused below.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return Unreadable(errno);
  struct stat st {};
  // The descriptor, not the path, is checked, so a file swapped in after open is not the one
  // tested.
  if (::fstat(fd.get(), &st) != 0) return Unreadable(errno);
  if (!S_ISREG(st.st_mode)) return Refused(Problem::NotRegular, "not a regular file");
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxSize)
    return Refused(Problem::TooLarge, tooLarge);

  WholeFile file;
  // One byte more than allowed shows a file that grew since fstat.
  file.bytes.resize(static_cast<size_t>(st.st_size) + 1);
  size_t done = 0;
  while (done < file.bytes.size()) {
    const ssize_t n = ::read(fd.get(), file.bytes.data() + done, file.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      WipeBytes(file.bytes);
      return Unreadable(error);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
    // Checked after every read, so a file that grows past the limit is refused without being read
    // to its end.
    if (done > maxSize) {
      WipeBytes(file.bytes);
      return Refused(Problem::TooLarge, tooLarge);
    }
    // The buffer doubles but never beyond maxSize + 1. A file reporting size 0 starts with 1 byte;
    // 5 bytes of real content grow it 1, 2, 4, 8 until read returns 0.
    if (done == file.bytes.size()) file.bytes.resize(std::min(done * 2, maxSize + 1));
  }
  // Trims the spare byte and any unused growth, so `bytes` holds exactly what was read.
  file.bytes.resize(done);
  return file;
}

bool IsRegularFileItself(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow a link; on error the status is "not found", which yields false.
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

std::optional<std::string> FindFileIgnoringCase(const std::string& folder,
                                                const std::string& name) {
  // A '/' in the name would reach outside `folder`, so such names are rejected.
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  const std::string base = AddPathDelimiter(folder);
  if (IsRegularFileItself(base + name)) return base + name;
  std::error_code ec;
  // An error while listing ends the search quietly, giving nullopt.
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (EqualsIgnoreAsciiCase(entry, name) && IsRegularFileItself(it->path().string()))
      return base + entry;
  }
  return std::nullopt;
}

bool CopyRegularFile(const std::string& from, const std::string& to, bool replace) {
  // O_NOFOLLOW makes open fail on a link at `from`; O_NONBLOCK keeps a FIFO from blocking before
  // the regular-file check refuses it.
  const Descriptor in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat source {};
  if (in.get() < 0 || ::fstat(in.get(), &source) != 0 || !S_ISREG(source.st_mode)) return false;
  std::string folder = fs::path(to).parent_path().string();
  // A bare file name has no parent part; the copy is then made in the current folder.
  if (folder.empty()) folder.push_back('.');
  try {
    // Written beside the target and moved into place: a link at the target is replaced, never
    // written through.
    TempFile part = CreateTempFile(folder, ".copy-");
    // Access and modification times of the source, set on the copy before it takes the target
    // name.
    const timespec times[2] = {source.st_atim, source.st_mtim};
    if (!CopyBytes(in.get(), part.fd()) || futimens(part.fd(), times) != 0) return false;
    if (replace) {
      part.keepAs(to);
      return true;
    }
    // A hard link fails when the name is taken, whatever it names; the part goes with its owner.
    return link(part.path().c_str(), to.c_str()) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

std::string UnreadReason(const WholeFile& file, size_t maxSize) {
  switch (file.problem) {
    case WholeFile::Problem::NotRegular:
      return "to nie jest zwykły plik";
    case WholeFile::Problem::TooLarge:
      // Whole MiB by integer division: the registry's 4 MiB limit reads "4 MiB".
      return "plik jest większy niż " + std::to_string(maxSize / (size_t{1024} * 1024)) + " MiB";
    case WholeFile::Problem::Unreadable:
    case WholeFile::Problem::None:
      break;
  }
  return ErrnoReason(file.error);
}

}  // namespace qerlin::platform
