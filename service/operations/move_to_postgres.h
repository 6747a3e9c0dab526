#pragma once
// Moves a SQLite database into an empty PostgreSQL database, for an operator whose players have
// outgrown one machine.

#include <ostream>
#include <string>

namespace vomlar::operations {

// Brings the PostgreSQL schema up to date, then copies every table of the SQLite file into it
// in one transaction, column by column by name, and sets each sequence past the copied keys.
// Refuses a target that already holds rows, and a source whose schema version differs from
// this binary's. Prints each table's row count on both sides and rolls back if any differ.
void move_to_postgres(const std::string& sqlite_path, const std::string& postgres_url, std::ostream& report);

} // namespace vomlar::operations
