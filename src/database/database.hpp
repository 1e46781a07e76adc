#pragma once
// The statistics database: one SQLite connection behind one lock.
#include <memory>
#include <string>

#include "common/result.hpp"

namespace database {

class Database {
 public:
  // Opens (or creates) the per-user database and applies migrations.
  [[nodiscard]] static Result<std::shared_ptr<Database>> create();
};

}  // namespace database
