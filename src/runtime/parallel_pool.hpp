#pragma once
// The process-wide data-parallel pool the encoders spread their work over.
#include <cstddef>
#include <functional>

namespace runtime {

// Logical processors the system reports as configured, at least 1.
std::size_t configured_processors();

// Configures the pool once with n threads named "pixmint-par-{i}" and waits until they
// have started. Returns false (and writes the warning) when the pool cannot be configured.
bool configure_parallel_pool(std::size_t n);

// The start-up configuration: one thread per configured processor, then the
// "Initialized with" line (informational).
void init_parallel_pool();

// Runs fn inside the pool (the calling thread waits). Before configuration this
// configures the pool with the default count.
void in_parallel_pool(const std::function<void()>& fn);

// Runs body(i) for i in [begin, end) on the pool.
void parallel_for(std::size_t begin, std::size_t end, const std::function<void(std::size_t)>& body);

// Runs both functions, possibly at the same time, on the pool.
void parallel_invoke(const std::function<void()>& a, const std::function<void()>& b);

}  // namespace runtime
