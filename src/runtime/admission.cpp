/*
 * Turns size texts into bytes and works out the default limits for admitting blocking work. The
 * limits start from the processor count and a share of physical memory. A size in the environment
 * then replaces that share, and one that does not parse leaves it standing.
 */
#include "runtime/admission.hpp"

#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "runtime/parallel_pool.hpp"

namespace runtime {

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kFloorBudget = 256 * kMiB;

// Gives 0 when the system reports no usable figure, so the floor decides the budget.
std::uint64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

}  // namespace

Result<std::uint64_t> parse_byte_size(std::string_view text) {
  const std::string shown(text);
  auto bad = [&] {
    return fail("invalid size \"" + shown + "\" (expected bytes, or a number with K, M, G or T, such as 512M or 1.5G)");
  };
  std::size_t end = 0;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
  if (end == 0) return bad();
  double number = 0;
  // A second dot stops the conversion early: "1.2.3" is read up to "1.2", ptr falls short of the
  // end, and the text is refused.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, number);
  if (ec != std::errc() || ptr != text.data() + end || !std::isfinite(number)) return bad();

  std::string unit;
  for (char c : text.substr(end)) unit += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Strips B, then I, but never the last letter: "1.5GiB" goes GIB, GI, G and gives 1610612736,
  // while a lone "B" stays and means bytes.
  if (unit.size() > 1 && unit.back() == 'B') unit.pop_back();
  if (unit.size() > 1 && unit.back() == 'I') unit.pop_back();
  double scale = 1;
  if (unit == "K") scale = 1024.0;
  else if (unit == "M") scale = 1024.0 * 1024;
  else if (unit == "G") scale = 1024.0 * 1024 * 1024;
  else if (unit == "T") scale = 1024.0 * 1024 * 1024 * 1024;
  else if (!unit.empty() && unit != "B") return bad();

  const double bytes = std::floor(number * scale);
  if (bytes < 1) return fail("invalid size \"" + shown + "\" (must be at least 1 byte)");
  // This is 2^64; casting a double that large to 64 bits would be undefined.
  if (bytes >= 18446744073709551616.0) return bad();
  return static_cast<std::uint64_t>(bytes);
}

AdmissionLimits default_admission_limits() {
  AdmissionLimits limits;
  limits.max_running = configured_processors();
  // An eighth of the machine's memory keeps a batch from crowding out everything else;
  // a small machine still gets room for one large photo.
  limits.memory_budget = std::max(kFloorBudget, physical_memory() / 8);
  // An empty variable counts as unset. A valid value is taken as it is, even below the floor.
  if (const char* env = std::getenv(kMemoryBudgetVariable); env && *env) {
    if (auto v = parse_byte_size(env)) {
      limits.memory_budget = *v;
    } else {
      std::fprintf(stderr, "Warning: ignoring %s: %s\n", kMemoryBudgetVariable, v.error().c_str());
    }
  }
  return limits;
}

}  // namespace runtime
