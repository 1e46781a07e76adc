/*
 * Keeps one process-wide flag in an atomic, so threads may read it while another sets it.
 */
#include "common/diagnostics.hpp"

#include <atomic>

namespace diagnostics {

namespace {
std::atomic<bool> g_informational{true};
}  // namespace

void set_informational(bool on) { g_informational.store(on, std::memory_order_relaxed); }

bool informational() { return g_informational.load(std::memory_order_relaxed); }

}  // namespace diagnostics
