#include "store/server_functions.h"

#include "crypto/hashes.h"
#include "store/migrations.h"

namespace vomlar::store {

std::string install_read_function(Connection& connection, const ReadFunction& function)
{
    std::string parameters;
    std::string arguments;
    for (int i = 1; i <= function.text_parameters; ++i) {
        parameters += i > 1 ? ", text" : "text";
        arguments += (i > 1 ? ", $" : "$") + std::to_string(i);
    }
    // Inside the function $1, $2 … are its own parameters, so the query keeps its text. The
    // answer's column names are variables there too; where a name is both, the query means the
    // table's column.
    const std::string body = "#variable_conflict use_column\nBEGIN\nRETURN QUERY " + function.sql + ";\nEND";
    const std::string signature = "(" + parameters + ") RETURNS TABLE (" + function.columns + ")";
    const std::string name = function.stem + "_" + crypto::to_hex(crypto::sha256(signature + body)).substr(0, 16);
    if (body.find("$body$") != std::string::npos)
        throw DatabaseError("A read function's text cannot hold its own quote.");
    with_schema_lock(connection, [&] {
        if (!connection.query("SELECT 1 FROM pg_proc WHERE proname = $1", { name }).empty())
            return;
        connection.execute_script("CREATE FUNCTION " + name + signature
            + " LANGUAGE plpgsql STABLE AS $body$\n" + body + "\n$body$");
    });
    return "SELECT * FROM " + name + "(" + arguments + ")";
}

} // namespace vomlar::store
