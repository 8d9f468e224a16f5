// torture_host as a C++ host: a global object, made before main (so before the library's exit
// path is registered), joins the host's threads in its destructor at the process's exit.
#include "torture_host.h"

namespace {

struct ThreadHolder {
  ThreadHolder() = default;
  ThreadHolder(const ThreadHolder&) = delete;
  ThreadHolder& operator=(const ThreadHolder&) = delete;
  ~ThreadHolder() { torture_host_end(); }
};

ThreadHolder holder;

}  // namespace
