// The statistics writer when the disk fills (a file-size limit): batches that cannot be
// stored are rolled back whole, reported, and nothing stored before is lost.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "analytics/analytics.hpp"
#include "analytics/batch_writer.hpp"
#include "database/database.hpp"
#include "support/fixtures.hpp"
#include "support/sql.hpp"
#include "support/write_faults.hpp"

namespace {

using analytics::BatchedAnalyticsWriter;

std::int64_t recorded(const std::string& path) {
  fixtures::sql::Handle h(path);
  return h.integer("SELECT COALESCE(SUM(count), 0) FROM file_type_stats");
}

void record(const std::string& path, int events, const char* type) {
  auto db = database::Database::open(path);
  ASSERT_TRUE(db) << db.error();
  auto writer = BatchedAnalyticsWriter::create(*db);
  ASSERT_TRUE(writer);
  for (int i = 0; i < events; ++i) (*writer)->send({type, 1000, 400});
  (*writer)->shutdown();
}

TEST(WriterFaults, BatchesThatDoNotFitAreDroppedWholeAndTheRestIsKept) {
  fixtures::ScratchDir dir;
  const std::string path = (dir.path() / "pixmint.db").string();
  record(path, 50, "png");
  ASSERT_EQ(recorded(path), 50);

  const std::string log = (dir.path() / "stderr.txt").string();
  // The limit leaves room for the 32 KiB shared-memory file and little more.
  const int status = write_faults::in_child_with_file_size_limit(36 * 1024, [&] {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDERR_FILENO);
    auto db = database::Database::open(path);
    if (!db) {
      std::fprintf(stderr, "%s\n", db.error().c_str());
      return 3;
    }
    auto writer = BatchedAnalyticsWriter::create(*db);
    if (!writer) return 4;
    // Many long file types make the batches outgrow the limit.
    for (int i = 0; i < 200; ++i) (*writer)->send({std::string(200, 'x') + std::to_string(i), 1000, 400});
    (*writer)->shutdown();
    return 0;
  });
  std::stringstream err;
  err << std::ifstream(log).rdbuf();
  EXPECT_EQ(status, 0) << err.str();
  EXPECT_NE(err.str().find("[BatchedAnalyticsWriter] Error writing batch: "), std::string::npos) << err.str();

  fixtures::sql::Handle h(path);
  EXPECT_EQ(h.text("PRAGMA integrity_check"), "ok");
  const std::int64_t n = recorded(path);
  EXPECT_EQ(h.integer("SELECT count FROM file_type_stats WHERE file_type = 'png'"), 50) << "what was stored before is kept";
  EXPECT_LT(n, 250) << "the limit stopped nothing";
  // A batch is stored whole or not at all: counts and totals agree.
  EXPECT_EQ(h.integer("SELECT value FROM total_stats WHERE metric_id = 'original_size'"), n * 1000);
  EXPECT_EQ(h.integer("SELECT value FROM total_stats WHERE metric_id = 'compressed_size'"), n * 400);

  // With room again, recording goes on.
  record(path, 50, "webp");
  EXPECT_EQ(recorded(path), n + 50);
}

}  // namespace
