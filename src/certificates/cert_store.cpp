/*
 * Maps store names and (storage, access) pairs onto folders. FromEnvironment picks the two roots,
 * StoreRootFor turns a pair into one of them, StoreFolder finds the store's sub-folder in that
 * root, and OpenCertStore reads the folder's certificate files in name order. ListSystemStores
 * merges the folder names of both roots into the one name list that the store component
 * enumerates. Nothing is cached: each call reads the file system again, and file-system errors,
 * taken through std::error_code, become nullopt or a fallback list.
 */
#include "certificates/cert_store.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/files/user_dirs.h"
#include "platform/text/text.h"

namespace qerlin {

namespace {

namespace fs = std::filesystem;

// The machine's root when QERLINUI_CERTSTORE_SYSTEM is not set at all.
constexpr const char* kSystemRoot = "/etc/QerlinUI/certstore";

// Which root each pair opens; the pairs not listed open nothing.
struct StoreLocation {
  TSBStorageType storage;
  TSBStorageAccessType access;
  // A pointer to the CertStoreRoots member to read, so one table serves any roots object;
  // StoreRootFor applies it with .* to the roots it is given.
  fs::path CertStoreRoots::*root;
};
constexpr StoreLocation kStoreLocations[] = {
    {TSBStorageType::stSystem, TSBStorageAccessType::atCurrentUser, &CertStoreRoots::currentUser},
    {TSBStorageType::stSystem, TSBStorageAccessType::atLocalMachine, &CertStoreRoots::localMachine},
    {TSBStorageType::stRegistry, TSBStorageAccessType::atCurrentUser, &CertStoreRoots::currentUser},
    {TSBStorageType::stRegistry, TSBStorageAccessType::atLocalMachine,
     &CertStoreRoots::localMachine},
};

// The sub-folder of `root` called `name` (the exact name first, then in any letter case).
std::optional<fs::path> StoreFolder(const fs::path& root, const std::string& name) {
  std::error_code ec;
  // Only a single path component is accepted, so the lookup stays a direct child of root; ".",
  // ".." or "a/b" would name some other folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return std::nullopt;
  if (fs::is_directory(root / name, ec)) return root / name;
  // Fallback for a name in another letter case, e.g. "my" finding the folder "MY"; with several
  // case variants, the first one the directory iteration yields wins, and an iteration error ends
  // the scan with nullopt.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (platform::EqualsIgnoreAsciiCase(it->path().filename().string(), name) &&
        it->is_directory(ec))
      return it->path();
  }
  return std::nullopt;
}

}  // namespace

CertStoreRoots CertStoreRoots::FromEnvironment() {
  CertStoreRoots roots;
  // A set but empty QERLINUI_CERTSTORE counts as unset. The machine variable below differs: there
  // an empty value leaves localMachine empty, which switches the machine's stores off.
  if (const char* user = std::getenv("QERLINUI_CERTSTORE"); user && *user) roots.currentUser = user;
  else roots.currentUser = fs::path(platform::UserDataDir()) / "QerlinUI" / "certstore";
  if (const char* machine = std::getenv("QERLINUI_CERTSTORE_SYSTEM")) roots.localMachine = machine;
  else roots.localMachine = kSystemRoot;
  return roots;
}

std::optional<fs::path> StoreRootFor(const CertStoreRoots& roots, TSBStorageType storage,
                                     TSBStorageAccessType access) {
  for (const StoreLocation& location : kStoreLocations) {
    if (location.storage != storage || location.access != access) continue;
    const fs::path& root = roots.*location.root;
    // An empty root, such as a switched-off machine root, opens nothing, the same as a pair
    // missing from the table.
    if (root.empty()) return std::nullopt;
    return root;
  }
  return std::nullopt;
}

namespace {

// The sub-folders of a root; nullopt when it cannot be read.
std::optional<std::vector<std::string>> StoreFolders(const fs::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  // An unreadable root is told apart from an empty one: nullopt here, but an empty vector for a
  // root without sub-folders.
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    // An entry whose type cannot be read is skipped rather than failing the listing.
    if (it->is_directory(typeError)) names.push_back(it->path().filename().string());
  }
  return names;
}

}  // namespace

std::vector<std::string> ListSystemStores(const CertStoreRoots& roots) {
  const std::optional<std::vector<std::string>> userStores = StoreFolders(roots.currentUser);
  // Example: the user's root is unreadable and the machine's holds CA and Extra; CA is already
  // named, so the result is ROOT, CA, MY, SPC, Extra, left unsorted.
  std::vector<std::string> names =
      userStores.value_or(std::vector<std::string>{"ROOT", "CA", "MY", "SPC"});
  // A store the machine has is listed even when the user has no folder of that name.
  std::vector<std::string> machineOnly;
  if (!roots.localMachine.empty()) {
    for (const std::string& name :
         StoreFolders(roots.localMachine).value_or(std::vector<std::string>{})) {
      // Names compare without regard to ASCII case, so a machine folder "my" adds no second entry
      // beside the user's "MY"; the spelling met first is the one kept.
      auto same = [&](const std::string& n) { return platform::EqualsIgnoreAsciiCase(n, name); };
      if (std::none_of(names.begin(), names.end(), same) &&
          std::none_of(machineOnly.begin(), machineOnly.end(), same))
        machineOnly.push_back(name);
    }
  }
  std::sort(machineOnly.begin(), machineOnly.end());
  names.insert(names.end(), machineOnly.begin(), machineOnly.end());
  // The user's folders are listed by name; the common names keep their order.
  if (userStores) std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::vector<StoreCertificateRef>> OpenCertStore(const CertStoreRoots& roots,
                                                              TSBStorageType storage,
                                                              TSBStorageAccessType access,
                                                              const std::string& name) {
  const std::optional<fs::path> root = StoreRootFor(roots, storage, access);
  if (!root) return std::nullopt;
  const std::optional<fs::path> folder = StoreFolder(*root, name);
  if (!folder) return std::nullopt;

  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (IsCertificateFileName(it->path()) && it->is_regular_file(typeError))
      files.push_back(it->path());
  }
  // An error while listing the folder fails the whole store rather than returning part of it.
  if (ec) return std::nullopt;
  // All paths lie in one folder, so this orders them by file name; that order fixes the store
  // order and hence the certificate positions the component records.
  std::sort(files.begin(), files.end());

  std::vector<StoreCertificateRef> certificates;
  for (const fs::path& file : files) {
    // A file that yields no certificates adds nothing to the store.
    std::vector<StoreCertificateRef> read = ReadCertificateFile(file);
    certificates.insert(certificates.end(), read.begin(), read.end());
  }
  return certificates;
}

}  // namespace qerlin
