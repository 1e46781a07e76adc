#include "analytics/batch_writer.hpp"

namespace analytics {

Result<std::unique_ptr<BatchedAnalyticsWriter>> BatchedAnalyticsWriter::create(std::shared_ptr<database::Database>) {
  return std::make_unique<BatchedAnalyticsWriter>();
}

std::optional<AnalyticsEvent> BatchedAnalyticsWriter::send(AnalyticsEvent) { return std::nullopt; }

void BatchedAnalyticsWriter::shutdown() {}

}  // namespace analytics
