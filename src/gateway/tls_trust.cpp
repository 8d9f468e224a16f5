/*
 * Keeps, for each TrustKind, the contents of the added certificate files and the system-store
 * flag, all under one mutex. The trusted stores are built lazily. TrustedStore uses the files if
 * any were added, otherwise the embedded resource, otherwise the system stores.
 * TrustedStoreWithSystem builds and caches a second store from the same texts with the system
 * stores added. ResetTlsTrust clears both kinds, so the next call builds again.
 */
#include "gateway/tls_trust.h"

#include <array>
#include <fstream>
#include <mutex>

#include "credentials/last_error.h"
#include "platform/data/resources.h"
#include "platform/files/regular_file.h"
#include "platform/immortal.h"

namespace qerlin {

namespace {

// files holds the added contents in order. storeTexts is fixed at the first build, so files added
// later do not change a store already built.
struct KindState {
  std::vector<std::string> files;
  bool useSystem = false;
  // Built on first use, from the texts in `storeTexts`.
  bool built = false;
  std::vector<std::string> storeTexts;
  std::shared_ptr<const platform::TrustedCertificates> trusted;
  std::shared_ptr<const platform::TrustedCertificates> withSystem;
};

const char* ResourceName(TrustKind kind) {
  return kind == TrustKind::Storage ? "HTTPCERT" : "MFcsfp";
}

// Called with the trust mutex held.
void BuildStore(TrustKind kind, KindState& state) {
  if (state.built) return;
  bool system = false;
  // Added files win over the system flag. With the flag set and no files, storeTexts stays empty
  // and `system` false, so the base store trusts nothing of its own.
  if (!state.files.empty()) {
    state.storeTexts = state.files;
  } else if (!state.useSystem) {
    auto resource = platform::LoadResource(ResourceName(kind));
    if (resource) state.storeTexts.emplace_back(resource->begin(), resource->end());
    else system = true;  // a build without the resource trusts what the system trusts
  }
  // `system` is true only when the resource is missing.
  state.trusted = platform::TrustedCertificates::FromPem(state.storeTexts, system);
  state.built = true;
}

std::mutex& TrustMutex() {
  static std::mutex m;
  return m;
}
// Indexed by the enum's value: Storage is 0, Gateway 1.
KindState& State(TrustKind kind) {
  static platform::Immortal<std::array<KindState, 2>> states;
  return (*states)[static_cast<size_t>(kind)];
}

}  // namespace

void AddTrustedCertFile(TrustKind kind, const std::string& path) {
  using Problem = platform::WholeFile::Problem;
  platform::WholeFile file = platform::ReadRegularFile(path);
  // Only these two problems are reported through JPKSetLastError; any other failure falls through
  // to the silent `!file` check below.
  if (file.problem == Problem::NotRegular || file.problem == Problem::TooLarge) {
    const std::string why =
        file.problem == Problem::NotRegular
            ? "to nie jest zwykły plik"
            : "ma więcej niż " + std::to_string(platform::kMaxCredentialFileSize) + " B";
    JPKSetLastError(-1, "Pominięto plik certyfikatów zaufanych \"" + path + "\": " + why + ".");
    return;
  }
  // A file that does not exist or cannot be read is passed over.
  if (!file) return;
  // The file is read outside the lock; the lock is taken only to append its bytes.
  std::lock_guard guard(TrustMutex());
  State(kind).files.emplace_back(file.bytes.begin(), file.bytes.end());
}

void SetUseSystemCertificates(TrustKind kind) {
  std::lock_guard guard(TrustMutex());
  State(kind).useSystem = true;
}

std::vector<std::string> TrustedCertFileContents(TrustKind kind) {
  std::lock_guard guard(TrustMutex());
  // Returns a copy, so the caller's vector is unaffected by later additions.
  return State(kind).files;
}

bool UseSystemCertificates(TrustKind kind) {
  std::lock_guard guard(TrustMutex());
  return State(kind).useSystem;
}

std::shared_ptr<const platform::TrustedCertificates> TrustedStore(TrustKind kind) {
  std::lock_guard guard(TrustMutex());
  KindState& state = State(kind);
  BuildStore(kind, state);
  return state.trusted;
}

std::shared_ptr<const platform::TrustedCertificates> TrustedStoreWithSystem(TrustKind kind) {
  std::lock_guard guard(TrustMutex());
  KindState& state = State(kind);
  BuildStore(kind, state);
  // A base store that already uses the system stores is returned as is, with no second build.
  if (state.trusted->usesSystemStores()) return state.trusted;
  if (!state.withSystem)
    state.withSystem = platform::TrustedCertificates::FromPem(state.storeTexts, true);
  return state.withSystem;
}

void ResetTlsTrust() {
  std::lock_guard guard(TrustMutex());
  // Assigning {} also clears `built`, so the next call builds again; stores already handed out
  // stay alive with their shared_ptr holders.
  State(TrustKind::Storage) = {};
  State(TrustKind::Gateway) = {};
}

}  // namespace qerlin
