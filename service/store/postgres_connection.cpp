/*
 * Implements the store's Connection on libpq: one object owns one PGconn, and a failed result is
 * turned into a DatabaseError by check. query and execute go through run, which sends the values
 * as text beside the SQL, either unnamed or under a name that statement_name has prepared on this
 * same connection. Transactions are plain BEGIN, COMMIT and ROLLBACK scripts, so the caller must
 * pair them. Nothing here takes a lock and libpq allows a PGconn to one thread at a time, so
 * callers must not use one connection from two threads at once.
 */
#include "store/database.h"

#include <libpq-fe.h>

#include <string>
#include <unordered_map>

namespace vomlar::store {
namespace {

// Type oids of the columns the store reads back as numbers.
constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701, kNumeric = 1700, kBool = 16;

// Frees the result on each way out, including the throw in check; PQclear accepts null. Copying is
// deleted because two owners would clear the same result twice.
class PgResult {
public:
    explicit PgResult(PGresult* result)
        : m_result(result)
    {
    }
    ~PgResult() { PQclear(m_result); }
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;
    PGresult* get() const { return m_result; }

private:
    PGresult* m_result;
};

class PostgresConnection final : public Connection {
public:
    PostgresConnection(const std::string& url, Statements statements)
        : m_conn(PQconnectdb(url.c_str()))
        , m_named(statements == Statements::Named)
    {
        // PQconnectdb normally returns an object even when connecting fails, and a destructor does
        // not run for a constructor that throws, so the connection is finished here. The message
        // is copied first because its text belongs to the connection.
        if (PQstatus(m_conn) != CONNECTION_OK) {
            std::string message = PQerrorMessage(m_conn);
            PQfinish(m_conn);
            m_conn = nullptr;
            throw DatabaseError("Cannot connect to PostgreSQL: " + message);
        }
        // Notices ("already exists, skipping") would go to standard error unasked. Silenced on
        // the client: a session setting would not follow us through a transaction pooler.
        PQsetNoticeProcessor(
            m_conn, [](void*, const char*) {}, nullptr);
    }

    ~PostgresConnection() override
    {
        if (m_conn)
            PQfinish(m_conn);
    }

    Rows query(const std::string& sql, const std::vector<Value>& params) override
    {
        PgResult result(run(sql, params));
        check(result.get());
        Rows rows;
        int n = PQntuples(result.get());
        int columns = PQnfields(result.get());
        rows.reserve(n);
        for (int r = 0; r < n; ++r) {
            std::vector<Value> values;
            values.reserve(columns);
            for (int c = 0; c < columns; ++c) {
                // PQgetvalue gives an empty string for NULL, so without this test a NULL number
                // would make stoll throw and a NULL text would look empty.
                if (PQgetisnull(result.get(), r, c)) {
                    values.emplace_back(Null {});
                    continue;
                }
                const char* text = PQgetvalue(result.get(), r, c);
                // Values arrive as text, so the column's type picks the conversion: an int4 "42"
                // becomes the integer 42 and a bool "t" becomes 1. A numeric passes through double
                // and is rounded if it has more digits than that holds. Types not listed stay as
                // the server's text.
                switch (PQftype(result.get(), c)) {
                case kInt8:
                case kInt4:
                case kInt2:
                    values.emplace_back(static_cast<std::int64_t>(std::stoll(text)));
                    break;
                case kFloat4:
                case kFloat8:
                case kNumeric:
                    values.emplace_back(std::stod(text));
                    break;
                case kBool:
                    values.emplace_back(static_cast<std::int64_t>(text[0] == 't' ? 1 : 0));
                    break;
                default:
                    values.emplace_back(std::string(text, PQgetlength(result.get(), r, c)));
                }
            }
            rows.emplace_back(std::move(values));
        }
        return rows;
    }

    std::int64_t execute(const std::string& sql, const std::vector<Value>& params) override
    {
        PgResult result(run(sql, params));
        check(result.get());
        const char* changed = PQcmdTuples(result.get());
        // The count comes as text, and is empty for commands that affect no rows, such as CREATE
        // TABLE; stoll would throw on that, so it counts as 0.
        return changed && *changed ? std::stoll(changed) : 0;
    }

    void execute_script(const std::string& sql) override
    {
        // PQexec takes several statements separated by semicolons, but no parameters. It stops at
        // the first that fails and returns that error, so check also catches a failure in the
        // middle of a script.
        PgResult result(PQexec(m_conn, sql.c_str()));
        check(result.get());
    }

    void begin() override { execute_script("BEGIN"); }
    void commit() override { execute_script("COMMIT"); }
    void rollback() override { execute_script("ROLLBACK"); }
    Dialect dialect() const override { return Dialect::Postgres; }

private:
    // Statements go out with their values apart from the SQL text. Unnamed by default: a named
    // statement lives on one server connection, which a transaction pooler (pgbouncer) hands to
    // another client between transactions. Named ones are planned once per connection, for
    // direct connections and session pooling.
    PGresult* run(const std::string& sql, const std::vector<Value>& params)
    {
        // The object does not reconnect: once libpq has marked the connection bad, each later
        // query or execute ends here.
        if (PQstatus(m_conn) != CONNECTION_OK)
            throw DatabaseError("PostgreSQL connection lost");
        const std::string name = m_named ? statement_name(sql) : std::string();
        // Both vectors get their full size up front because values points into the strings of
        // texts; growing texts could move them and leave dangling pointers. A null pointer is how
        // libpq takes NULL, as distinct from an empty string.
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            const Value& v = params[i];
            if (std::holds_alternative<Null>(v)) {
                values[i] = nullptr;
                continue;
            }
            if (auto p = std::get_if<std::int64_t>(&v))
                texts[i] = std::to_string(*p);
            else if (auto p = std::get_if<double>(&v)) {
                // Seventeen significant digits bring back exactly the same double: 0.1 goes out as
                // 0.10000000000000001, where std::to_string would keep only six decimals.
                char buffer[64];
                snprintf(buffer, sizeof buffer, "%.17g", *p);
                texts[i] = buffer;
            } else
                texts[i] = std::get<std::string>(v);
            values[i] = texts[i].c_str();
        }
        const int count = static_cast<int>(params.size());
        if (m_named)
            return PQexecPrepared(m_conn, name.c_str(), count, values.data(), nullptr, nullptr, 0);
        return PQexecParams(m_conn, sql.c_str(), count, nullptr, values.data(), nullptr, nullptr, 0);
    }

    std::string statement_name(const std::string& sql)
    {
        auto found = m_statements.find(sql);
        if (found != m_statements.end())
            return found->second;
        // The first distinct SQL text becomes s1, the second s2; entries are not removed, so a
        // name is not given twice. The text is recorded only after check passes, so a failed
        // prepare is tried again next time.
        std::string name = "s" + std::to_string(m_statements.size() + 1);
        PgResult prepared(PQprepare(m_conn, name.c_str(), sql.c_str(), 0, nullptr));
        check(prepared.get());
        m_statements.emplace(sql, name);
        return name;
    }

    void check(PGresult* result)
    {
        auto status = PQresultStatus(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return;
        // libpq returns a null result when it could not send the command or ran out of memory; the
        // reason is then on the connection.
        std::string message = result ? PQresultErrorMessage(result) : PQerrorMessage(m_conn);
        throw DatabaseError("PostgreSQL: " + message);
    }

    PGconn* m_conn;
    const bool m_named;
    std::unordered_map<std::string, std::string> m_statements; // SQL -> name, when named
};

} // namespace

std::unique_ptr<Connection> open_postgres(const std::string& url, Statements statements)
{
    return std::make_unique<PostgresConnection>(url, statements);
}

} // namespace vomlar::store
