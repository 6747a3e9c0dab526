#pragma once
// Backups of the embedded SQLite database: a consistent copy taken while the service writes,
// and putting one back in place on a stopped service.

#include <ostream>
#include <string>

namespace vomlar::operations {

// Copies the database at `database_path` to `file` with SQLite's online backup: one read
// transaction, so the copy is the database as of one commit, the WAL's part included.
void backup_sqlite(const std::string& database_path, const std::string& file, std::ostream& report);

// Puts the copy in `file` in place of the database at `database_path`, keeping the replaced one
// beside it as "<database>.before-restore". Refuses a copy that is damaged, that is not a
// vomlar-service database, or whose schema is newer than this binary knows, and refuses while
// a service serves from the database.
void restore_sqlite(const std::string& file, const std::string& database_path, std::ostream& report);

} // namespace vomlar::operations
