#include "platform/files/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/crypto/crypto.h"
#include "platform/text/text.h"

namespace qerlin::platform {

namespace {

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

}  // namespace

WholeFile ReadRegularFile(const std::string& path, size_t maxSize) {
  using Problem = WholeFile::Problem;
  const std::string tooLarge = "larger than " + std::to_string(maxSize) + " bytes";
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; it is refused below.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return Unreadable(errno);
  struct stat st {};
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
    if (done > maxSize) {
      WipeBytes(file.bytes);
      return Refused(Problem::TooLarge, tooLarge);
    }
    if (done == file.bytes.size()) file.bytes.resize(std::min(done * 2, maxSize + 1));
  }
  file.bytes.resize(done);
  return file;
}

}  // namespace qerlin::platform
