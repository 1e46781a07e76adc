#include "commands/temp_files.hpp"

namespace commands {

void cleanup_old_temp_files() {}

}  // namespace commands
