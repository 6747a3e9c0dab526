#pragma once
#include "store/database.h"

namespace vomlar::store {

// Brings the schema up to the newest version; safe when several instances start at once.
void migrate(Connection& connection);

} // namespace vomlar::store
