/*
 * Keeps the contents of the trusted certificate files and a system-store flag for each TrustKind,
 * all behind one mutex. The adders write this state, the readers return copies of it, and
 * ResetTlsTrust empties both kinds.
 */
#include "submission/tls_trust.h"

#include <fstream>
#include <mutex>
#include <sstream>

namespace qerlin {

namespace {

struct KindState {
  std::vector<std::string> files;
  bool useSystem = false;
};

std::mutex& TrustMutex() {
  static std::mutex m;
  return m;
}
KindState& State(TrustKind kind) {
  // Indexed by the enum's value (Storage 0, Gateway 1), so exactly two entries are needed.
  static KindState states[2];
  return states[static_cast<int>(kind)];
}

}  // namespace

void AddTrustedCertFile(TrustKind kind, const std::string& path) {
  // The file is read before the lock is taken, so slow reads do not block readers. A file that
  // fails to open or read is dropped without a trace.
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return;
  std::lock_guard guard(TrustMutex());
  State(kind).files.push_back(content.str());
}

void SetUseSystemCertificates(TrustKind kind) {
  std::lock_guard guard(TrustMutex());
  State(kind).useSystem = true;
}

std::vector<std::string> TrustedCertFileContents(TrustKind kind) {
  std::lock_guard guard(TrustMutex());
  return State(kind).files;
}

bool UseSystemCertificates(TrustKind kind) {
  std::lock_guard guard(TrustMutex());
  return State(kind).useSystem;
}

void ResetTlsTrust() {
  std::lock_guard guard(TrustMutex());
  State(TrustKind::Storage) = {};
  State(TrustKind::Gateway) = {};
}

}  // namespace qerlin
