#include "credentials/engine_lock.h"

namespace qerlin {

std::recursive_mutex& EngineLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace qerlin
