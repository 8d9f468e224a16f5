// Regular files and nothing else. Whole-file reads of the files a host names for credentials
// and trust: certificate and key files, trusted certificates and the files of the certificate
// stores. Only a regular file (a link to one is followed) of a sane size is read. Anything
// else - a folder, a FIFO, a device such as /dev/zero - is refused before a byte is read, and
// opening never waits: a FIFO without a writer would hold open(2), and the thread with it,
// forever. Beside them the lookup of a file by name without regard to letter case and the copy
// of a file, both of which never follow a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qerlin::platform {

// Certificates, keys and certificate bundles are kilobytes; nothing larger is read.
inline constexpr size_t kMaxCredentialFileSize = size_t{16} * 1024 * 1024;

struct WholeFile {
  enum class Problem { None, Unreadable, NotRegular, TooLarge };
  std::vector<uint8_t> bytes;
  Problem problem = Problem::None;
  // Why the file was not read, in the words of the loader messages it goes into: the system's
  // text, "not a regular file" or "larger than N bytes".
  std::string reason;
  int error = 0;  // errno when Unreadable
  explicit operator bool() const { return problem == Problem::None; }
};

WholeFile ReadRegularFile(const std::string& path, size_t maxSize = kMaxCredentialFileSize);
// Why the file was not read, in Polish ("to nie jest zwykły plik", "brak uprawnień"), for a read
// given `maxSize`.
std::string UnreadReason(const WholeFile& file, size_t maxSize = kMaxCredentialFileSize);

// Whether `path` itself is a regular file: a link is not one, whatever it points to.
bool IsRegularFileItself(const std::string& path);

// The path of the regular file called `name` in `folder` (a link is not one), found without
// regard to the letter case of the name (an exact match first); nullopt when there is none or
// `folder` is empty.
std::optional<std::string> FindFileIgnoringCase(const std::string& folder, const std::string& name);

// Copies the regular file `from` (a link is refused, not followed) to `to` with its
// modification time. The copy is written beside `to` and moved into place, so a link at `to` is
// replaced and never written through; without `replace` an existing `to` (a link too) is kept
// and the copy fails.
bool CopyRegularFile(const std::string& from, const std::string& to, bool replace);

}  // namespace qerlin::platform
