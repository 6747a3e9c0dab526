#include "store/database.h"

#include <libpq-fe.h>

#include <string>

namespace vomlar::store {
namespace {

// Type oids of the columns the store reads back as numbers.
constexpr Oid kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701, kNumeric = 1700, kBool = 16;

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
    explicit PostgresConnection(const std::string& url)
        : m_conn(PQconnectdb(url.c_str()))
    {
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
                if (PQgetisnull(result.get(), r, c)) {
                    values.emplace_back(Null {});
                    continue;
                }
                const char* text = PQgetvalue(result.get(), r, c);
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
        return changed && *changed ? std::stoll(changed) : 0;
    }

    void execute_script(const std::string& sql) override
    {
        PgResult result(PQexec(m_conn, sql.c_str()));
        check(result.get());
    }

    void begin() override { execute_script("BEGIN"); }
    void commit() override { execute_script("COMMIT"); }
    void rollback() override { execute_script("ROLLBACK"); }
    Dialect dialect() const override { return Dialect::Postgres; }

private:
    // Every statement goes out unnamed, its values apart from the SQL text: a named statement
    // lives on one server connection, which a transaction pooler (pgbouncer) hands to another
    // client between transactions.
    PGresult* run(const std::string& sql, const std::vector<Value>& params)
    {
        if (PQstatus(m_conn) != CONNECTION_OK)
            throw DatabaseError("PostgreSQL connection lost");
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
                char buffer[64];
                snprintf(buffer, sizeof buffer, "%.17g", *p);
                texts[i] = buffer;
            } else
                texts[i] = std::get<std::string>(v);
            values[i] = texts[i].c_str();
        }
        return PQexecParams(
            m_conn, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(), nullptr, nullptr, 0);
    }

    void check(PGresult* result)
    {
        auto status = PQresultStatus(result);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return;
        std::string message = result ? PQresultErrorMessage(result) : PQerrorMessage(m_conn);
        throw DatabaseError("PostgreSQL: " + message);
    }

    PGconn* m_conn;
};

} // namespace

std::unique_ptr<Connection> open_postgres(const std::string& url) { return std::make_unique<PostgresConnection>(url); }

} // namespace vomlar::store
