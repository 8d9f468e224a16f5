#include "platform/files/registry.h"

#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/crypto/crypto.h"
#include "platform/files/regular_file.h"
#include "platform/text/text.h"

namespace qerlin::platform {

namespace {

struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// Collects a GError out-parameter into an owner.
class ErrorSlot {
 public:
  GError** out() { return &raw_; }
  ErrorPtr take() { return ErrorPtr(std::exchange(raw_, nullptr)); }
  ~ErrorSlot() {
    if (raw_) g_error_free(raw_);
  }

 private:
  GError* raw_ = nullptr;
};

// Writers of this process take turns, so that two read-modify-write cycles do not lose each
// other's values.
std::mutex& WriteMutex() {
  static std::mutex m;
  return m;
}

// GKeyFile has no escape for these in group and key names: a '[' or ']' or a control character
// would break the group header, '=' would end the key early, and a leading '#' would turn the
// line into a comment.
bool IsKeyPath(const std::string& keyPath) {
  if (keyPath.empty()) return false;
  for (unsigned char c : keyPath) {
    if (c == '[' || c == ']' || c < 0x20 || c == 0x7F) return false;
  }
  return g_utf8_validate(keyPath.data(), static_cast<gssize>(keyPath.size()), nullptr);
}

bool IsValueName(const std::string& name) {
  if (name.empty() || name.front() == '#' || name.front() == ' ' || name.back() == ' ')
    return false;
  for (unsigned char c : name) {
    if (c == '=' || c == '[' || c == ']' || c < 0x20 || c == 0x7F) return false;
  }
  return g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr);
}

// The texts below reach the user (a failed request, the settings dialog's message box): Polish,
// naming the file, never repeating a value (it may be a password).
std::string Quoted(const std::string& text) { return "„" + text + "”"; }

std::string ValueText(const std::string& path, const std::string& keyPath,
                      const std::string& name) {
  return "Wartość " + Quoted(keyPath + "\\" + name) + " w pliku rejestru " + Quoted(path);
}

std::string ReadFailure(const std::string& path, const WholeFile& whole) {
  return "Nie można odczytać pliku rejestru " + Quoted(path) + ": " +
         UnreadReason(whole, kMaxRegistryFileSize) + ".";
}

// GLib's file errors name their errno's kind; its own texts follow the process's locale.
std::string FileErrorReason(const GError* error) {
  if (error->domain != G_FILE_ERROR) return error->message;
  switch (error->code) {
    case G_FILE_ERROR_ACCES:
    case G_FILE_ERROR_PERM:
      return ErrnoReason(EACCES);
    case G_FILE_ERROR_NOENT:
      return ErrnoReason(ENOENT);
    case G_FILE_ERROR_NOTDIR:
      return ErrnoReason(ENOTDIR);
    case G_FILE_ERROR_ISDIR:
      return ErrnoReason(EISDIR);
    case G_FILE_ERROR_LOOP:
      return ErrnoReason(ELOOP);
    case G_FILE_ERROR_NAMETOOLONG:
      return ErrnoReason(ENAMETOOLONG);
    case G_FILE_ERROR_NOSPC:
      return ErrnoReason(ENOSPC);
    case G_FILE_ERROR_ROFS:
      return ErrnoReason(EROFS);
    case G_FILE_ERROR_IO:
      return ErrnoReason(EIO);
    default:
      return error->message;
  }
}

std::string WriteFailure(const std::string& path, const std::string& reason) {
  return "Nie można zapisać pliku rejestru " + Quoted(path) + ": " + reason + ".";
}

std::string DefaultPath() {
  if (const char* env = std::getenv("QERLINUI_REGISTRY"); env != nullptr && *env != '\0')
    return env;
  return std::string(g_get_user_config_dir()) + "/QerlinUI/registry.ini";
}

// The file's contents; a missing file is an empty registry. A file that cannot be read or
// parsed raises, so that a write never replaces what it could not understand. The file is read
// as the certificate stores are: a regular file of bounded size, opened without waiting.
KeyFilePtr Load(const std::string& path) {
  KeyFilePtr file(g_key_file_new());
  WholeFile whole = ReadRegularFile(path, kMaxRegistryFileSize);
  if (!whole) {
    if (whole.error == ENOENT || whole.error == ENOTDIR) return file;
    throw std::runtime_error(ReadFailure(path, whole));
  }
  ErrorSlot error;
  const bool parsed =
      g_key_file_load_from_data(file.get(), reinterpret_cast<const gchar*>(whole.bytes.data()),
                                whole.bytes.size(), G_KEY_FILE_KEEP_COMMENTS, error.out());
  WipeBytes(whole.bytes);
  if (parsed) return file;
  // GLib's message quotes the line it stopped at, which may hold anything.
  throw RegistryDamaged("Plik rejestru " + Quoted(path) +
                        " jest uszkodzony: to nie jest poprawny plik INI.");
}

// Where a write goes: the file itself, or the file a link in its place leads to (so that a link
// into a dotfiles folder stays a link). A link that leads nowhere is refused.
std::string WriteTarget(const std::string& path) {
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK)) return path;
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  if (!resolved)
    throw std::runtime_error(
        WriteFailure(path, errno == ENOENT ? "dowiązanie symboliczne wskazuje plik, którego nie ma"
                                           : ErrnoReason(errno)));
  return resolved.get();
}

// Replaces the file in one step (a temporary file renamed over it), mode 0600, in a folder
// made with mode 0700 when missing.
void Save(GKeyFile* file, const std::string& linkOrFile) {
  const std::string path = WriteTarget(linkOrFile);
  GCharPtr folder(g_path_get_dirname(path.c_str()));
  if (g_mkdir_with_parents(folder.get(), 0700) != 0)
    throw std::runtime_error("Nie można utworzyć folderu rejestru " + Quoted(folder.get()) + ": " +
                             ErrnoReason(errno) + ".");
  gsize length = 0;
  GCharPtr data(g_key_file_to_data(file, &length, nullptr));
  ErrorSlot error;
  if (!g_file_set_contents_full(path.c_str(), data.get(), static_cast<gssize>(length),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, error.out()))
    throw std::runtime_error(WriteFailure(path, FileErrorReason(error.take().get())));
}

void CheckWritable(const std::string& keyPath, const std::string& name) {
  if (!IsKeyPath(keyPath)) throw std::runtime_error("invalid registry key \"" + keyPath + "\"");
  if (!IsValueName(name)) throw std::runtime_error("invalid registry value name \"" + name + "\"");
}

template <typename Change>
void Modify(const std::string& path, Change change) {
  std::lock_guard guard(WriteMutex());
  KeyFilePtr file = Load(path);
  change(file.get());
  Save(file.get(), path);
}

}  // namespace

Registry::Registry() : path_(DefaultPath()) {}

Registry::Registry(std::string path) : path_(std::move(path)) {}

std::optional<std::string> Registry::readString(const std::string& keyPath,
                                                const std::string& name) const {
  if (!IsKeyPath(keyPath) || !IsValueName(name)) return std::nullopt;
  KeyFilePtr file = Load(path_);
  ErrorSlot error;
  GCharPtr value(g_key_file_get_string(file.get(), keyPath.c_str(), name.c_str(), error.out()));
  if (value) return std::string(value.get());
  ErrorPtr failure = error.take();
  if (g_error_matches(failure.get(), G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_GROUP_NOT_FOUND) ||
      g_error_matches(failure.get(), G_KEY_FILE_ERROR, G_KEY_FILE_ERROR_KEY_NOT_FOUND))
    return std::nullopt;
  throw RegistryDamaged(ValueText(path_, keyPath, name) + " jest uszkodzona.");
}

std::optional<int64_t> Registry::readInteger(const std::string& keyPath,
                                             const std::string& name) const {
  std::optional<std::string> text = readString(keyPath, name);
  if (!text) return std::nullopt;
  // Stored as decimal text; anything else is a value of another type, which is an error.
  const char* begin = text->c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 10);
  const bool whole = end != begin && *end == '\0' && !g_ascii_isspace(*begin);
  if (!whole || errno == ERANGE)
    throw std::runtime_error(ValueText(path_, keyPath, name) + " nie jest liczbą całkowitą.");
  return static_cast<int64_t>(value);
}

bool Registry::keyExists(const std::string& keyPath) const {
  if (!IsKeyPath(keyPath)) return false;
  KeyFilePtr file = Load(path_);
  return g_key_file_has_group(file.get(), keyPath.c_str());
}

void Registry::createKey(const std::string& keyPath) {
  if (!IsKeyPath(keyPath)) throw std::runtime_error("invalid registry key \"" + keyPath + "\"");
  if (keyExists(keyPath)) return;
  Modify(path_, [&](GKeyFile* file) {
    // GKeyFile makes a group only together with a key; the group stays when the key goes.
    constexpr const char* kPlaceholder = "QerlinUI-new-key";
    g_key_file_set_value(file, keyPath.c_str(), kPlaceholder, "");
    g_key_file_remove_key(file, keyPath.c_str(), kPlaceholder, nullptr);
  });
}

void Registry::writeString(const std::string& keyPath, const std::string& name,
                           const std::string& value) {
  CheckWritable(keyPath, name);
  if (value.find('\0') != std::string::npos)
    throw std::runtime_error(ValueText(path_, keyPath, name) + ": tekst ze znakiem NUL.");
  if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
    throw std::runtime_error(ValueText(path_, keyPath, name) + ": tekst nie jest w UTF-8.");
  Modify(path_, [&](GKeyFile* file) {
    g_key_file_set_string(file, keyPath.c_str(), name.c_str(), value.c_str());
  });
}

void Registry::writeInteger(const std::string& keyPath, const std::string& name, int64_t value) {
  CheckWritable(keyPath, name);
  const std::string text = std::to_string(value);
  Modify(path_, [&](GKeyFile* file) {
    g_key_file_set_value(file, keyPath.c_str(), name.c_str(), text.c_str());
  });
}

std::string Registry::setAsideDamaged() {
  std::lock_guard guard(WriteMutex());
  const auto failure = [this](const std::string& reason) {
    return "Nie można odłożyć uszkodzonego pliku rejestru " + Quoted(path_) + ": " + reason + ".";
  };
  try {
    Load(path_);
    return {};
  } catch (const RegistryDamaged&) {
  }
  // link() refuses a name that is taken, so an earlier damaged copy is never replaced.
  for (int n = 1; n < 1000; ++n) {
    const std::string aside = path_ + ".damaged" + (n == 1 ? "" : "." + std::to_string(n));
    if (link(path_.c_str(), aside.c_str()) == 0) {
      if (unlink(path_.c_str()) != 0) throw std::runtime_error(failure(ErrnoReason(errno)));
      return aside;
    }
    if (errno != EEXIST) throw std::runtime_error(failure(ErrnoReason(errno)));
  }
  throw std::runtime_error(failure("zbyt wiele zachowanych kopii uszkodzonego pliku"));
}

}  // namespace qerlin::platform
