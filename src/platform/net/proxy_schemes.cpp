/*
 * Keeps one process-wide map from a proxy key (lower-cased host, port, digest of the user name) to
 * the CURLAUTH_ bits it asked for, guarded by one mutex. Each of the three public functions builds
 * the key itself where it needs one, then takes the lock for a single find, store or clear, so no
 * call ever holds the lock across another.
 */
#include "platform/net/proxy_schemes.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "platform/crypto/crypto.h"
#include "platform/immortal.h"
#include "platform/text/text.h"

namespace qerlin::platform {

namespace {

using ProxyKey = std::tuple<std::string, int, std::array<uint8_t, 32>>;

struct KnownSchemes {
  std::mutex mutex;  // a leaf lock: held for one look-up or change
  std::map<ProxyKey, unsigned long> schemes;
};

KnownSchemes& Known() {
  static Immortal<KnownSchemes> known;
  return *known;
}

// The host is lower-cased so "Proxy.Example" and "proxy.example" share an entry; the user name
// enters only as its 32-byte Sha256Of digest, so the map never holds it as text.
ProxyKey KeyOf(const std::string& host, int port, const std::string& userName) {
  std::string name = host;
  for (char& c : name) c = LowerAscii(c);
  return {std::move(name), port, Sha256Of(AsBytes(userName))};
}

}  // namespace

unsigned long KnownProxySchemes(const std::string& host, int port, const std::string& userName) {
  const ProxyKey key = KeyOf(host, port, userName);
  KnownSchemes& known = Known();
  std::lock_guard guard(known.mutex);
  const auto it = known.schemes.find(key);
  // An unknown proxy answers 0, the value that RememberProxySchemes treats as forgetting.
  return it == known.schemes.end() ? 0 : it->second;
}

void RememberProxySchemes(const std::string& host, int port, const std::string& userName,
                          unsigned long schemes) {
  const ProxyKey key = KeyOf(host, port, userName);
  KnownSchemes& known = Known();
  std::lock_guard guard(known.mutex);
  // Zero erases rather than stores, so the map holds only non-zero bits and a forgotten proxy
  // reads exactly as one never seen.
  if (schemes == 0) {
    known.schemes.erase(key);
  } else {
    known.schemes[key] = schemes;
  }
}

void ForgetProxySchemes() {
  KnownSchemes& known = Known();
  std::lock_guard guard(known.mutex);
  known.schemes.clear();
}

}  // namespace qerlin::platform
