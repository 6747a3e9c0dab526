#pragma once
#include "store/database.h"

#include <functional>

namespace vomlar::store {

// Brings the schema up to the newest version; safe when several instances start at once.
void migrate(Connection& connection);

// The schema version this binary brings a database to: the number of migrations it knows.
std::int64_t known_schema_version();

// Runs `work` in a transaction that no other instance's schema change runs beside.
void with_schema_lock(Connection& connection, const std::function<void()>& work);

} // namespace vomlar::store
