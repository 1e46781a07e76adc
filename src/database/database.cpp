#include "database/database.hpp"

namespace database {

Result<std::shared_ptr<Database>> Database::create() { return std::make_shared<Database>(); }

}  // namespace database
