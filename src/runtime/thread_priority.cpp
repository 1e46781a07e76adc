#include "runtime/thread_priority.hpp"

#include <atomic>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace runtime {

namespace {

// Four steps of niceness: about 40 % of the CPU share of a normal thread under contention. Ten
// kept the window quicker still, but under software rendering the page's drawing then took
// so much of the processor that a batch ran a quarter slower.
constexpr int kBackgroundNice = 4;
std::atomic<bool> g_background{false};

}  // namespace

void set_background_priority(bool on) { g_background.store(on, std::memory_order_relaxed); }

void apply_background_priority() {
  thread_local bool applied = false;
  if (applied || !g_background.load(std::memory_order_relaxed)) return;
  applied = true;
#ifdef __linux__
  // On Linux niceness belongs to the thread; raising it needs no privilege.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, tid);
  if (errno == 0) setpriority(PRIO_PROCESS, tid, now + kBackgroundNice);
#endif
}

}  // namespace runtime
