#pragma once
// The statistics database: one SQLite connection behind one lock, shared by the
// application state and the writer thread, closed with its last holder.
//
// Errors of `create` / `open`, in order of the steps that produce them:
//   "Failed to get user data directory"   no home directory is known
//   "Failed to create data dir: {error}"
//   "Failed to open database: {error}"    {error} names the path
//   "Failed to lock connection: {error}"
//   "Failed to enable WAL mode: {error}"
//   "Failed to lock database connection: {error}"
//   "Migration validation failed: {error}" / "Failed to apply migrations: {error}"
#include <memory>
#include <string>

#include "common/result.hpp"
#include "database/client.hpp"

namespace database {

class Database {
 public:
  // Opens (or creates) the per-user database file and brings its schema up to date.
  [[nodiscard]] static Result<std::shared_ptr<Database>> create();

  // The same for a given file (or SQLite URI file name); missing parent folders are created.
  [[nodiscard]] static Result<std::shared_ptr<Database>> open(const std::string& path);

  explicit Database(std::unique_ptr<Client> client) : client_(std::move(client)) {}

  [[nodiscard]] Client& client() const { return *client_; }

 private:
  std::unique_ptr<Client> client_;
};

}  // namespace database
