// join_host as a C++ host: a global object holds the worker thread and joins it in its
// destructor, which runs at the process's exit (after the library's exit path: the object was
// made before main).
#include <thread>

#include "join_host.h"

namespace {

struct WorkerHolder {
  std::thread worker;
  WorkerHolder() = default;
  WorkerHolder(const WorkerHolder&) = delete;
  WorkerHolder& operator=(const WorkerHolder&) = delete;
  ~WorkerHolder() {
    if (!worker.joinable()) return;
    worker.join();
    join_host_joined();
  }
};

WorkerHolder holder;

}  // namespace

extern "C" void join_host_start(void) {
  holder.worker = std::thread([] { join_host_work(nullptr); });
}
