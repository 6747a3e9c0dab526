#pragma once
// A read that runs on most requests costs PostgreSQL more to plan than to run when it is sent as
// an unnamed statement. Named statements would keep the plan, but they belong to one server
// connection, which a transaction pooler does not give. A PL/pgSQL function's plans are kept by
// whichever server connection runs it, so a hot read becomes one, and works through any pooler.

#include "store/database.h"

#include <string>

namespace vomlar::store {

struct ReadFunction {
    // A stem for the function's name: lower-case letters and underscores.
    std::string stem;
    // The query, its parameters written $1, $2 …, all of them text.
    std::string sql;
    int text_parameters = 0;
    // The columns it answers, as for RETURNS TABLE; the query's columns must have these types.
    std::string columns;
};

// Creates the function on the server unless it is there, and answers the statement that calls it
// with the same parameters. The name carries a hash of the function's text: instances of two
// versions of the service, side by side during an upgrade, each call their own.
std::string install_read_function(Connection& connection, const ReadFunction& function);

} // namespace vomlar::store
