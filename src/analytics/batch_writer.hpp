#pragma once
// Statistics events go through an unbounded queue to one writer thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "database/database.hpp"

namespace analytics {

struct AnalyticsEvent {
  std::string file_type;
  std::uint64_t original_size = 0;
  std::uint64_t compressed_size = 0;
};

class BatchedAnalyticsWriter {
 public:
  // Starts the writer thread.
  [[nodiscard]] static Result<std::unique_ptr<BatchedAnalyticsWriter>> create(std::shared_ptr<database::Database> db);

  // Never blocks. Hands the event back when the receiving side is gone.
  std::optional<AnalyticsEvent> send(AnalyticsEvent event);

  // Stops the writer, stores what it still holds and joins its thread. Idempotent.
  void shutdown();
};

}  // namespace analytics
