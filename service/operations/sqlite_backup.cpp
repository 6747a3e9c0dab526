#include "operations/sqlite_backup.h"

#include "operations/sqlite_file.h"
#include "store/database.h"
#include "store/migrations.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace vomlar::operations {
namespace fs = std::filesystem;
namespace {

// Copies every page of `from` into `to` in one step, so the source is read in one transaction.
void copy_pages(SqliteFile& from, SqliteFile& to)
{
    sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
    if (!backup)
        throw store::DatabaseError(to.path() + ": " + sqlite3_errmsg(to.handle()));
    int rc;
    // Busy only while a writer checkpoints or holds the lock; it lets go within moments.
    while ((rc = sqlite3_backup_step(backup, -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        throw store::DatabaseError(
            "Copying " + from.path() + " to " + to.path() + " failed: " + sqlite3_errmsg(to.handle()));
}

void sync_path(const fs::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

void print_counts(SqliteFile& file, std::ostream& report)
{
    for (const auto& [table, rows] : count_rows(file))
        report << "  " << table << " " << rows << "\n";
}

std::int64_t checked_version(SqliteFile& file)
{
    auto version = file.schema_version();
    if (!version || *version == 0)
        throw std::runtime_error(file.path() + " is not a vomlar-service database (it has no schema version).");
    if (*version > store::known_schema_version())
        throw std::runtime_error(file.path() + " has schema version " + std::to_string(*version)
            + ", newer than this vomlar-service knows (" + std::to_string(store::known_schema_version())
            + "). Restore it with the release that made it.");
    return *version;
}

} // namespace

void backup_sqlite(const std::string& database_path, const std::string& file, std::ostream& report)
{
    if (!fs::exists(database_path))
        throw std::runtime_error("There is no database at " + database_path + ".");
    if (fs::exists(file) && fs::equivalent(database_path, file))
        throw std::runtime_error("The backup must go to another file than the database itself.");
    // Written beside its final name and renamed into place once complete and on disk, so a
    // failed or interrupted backup never leaves a torn file under the name asked for.
    const fs::path partial = file + ".partial";
    fs::remove(partial);
    std::int64_t version = 0;
    {
        SqliteFile source(database_path, OpenMode::ReadWrite);
        SqliteFile copy(partial.string(), OpenMode::Create);
        copy_pages(source, copy);
        // A standalone file: no WAL beside it to lose when it is moved or copied.
        copy.execute("PRAGMA journal_mode=DELETE");
        auto integrity = copy.integrity();
        if (integrity != "ok")
            throw std::runtime_error("The copy does not check out: " + integrity);
        version = copy.schema_version().value_or(0);
        report << "backed up " << database_path << " to " << file << " (schema version " << version << ")\n";
        print_counts(copy, report);
    }
    sync_path(partial);
    fs::rename(partial, file);
    sync_path(fs::path(file).parent_path().empty() ? fs::path(".") : fs::path(file).parent_path());
}

void restore_sqlite(const std::string& file, const std::string& database_path, std::ostream& report)
{
    if (!fs::exists(file))
        throw std::runtime_error("There is no backup at " + file + ".");
    if (fs::exists(database_path) && fs::equivalent(database_path, file))
        throw std::runtime_error("The backup is the database itself.");
    SqliteFile backup(file, OpenMode::ReadOnly);
    auto integrity = backup.integrity();
    if (integrity != "ok")
        throw std::runtime_error(file + " is damaged: " + integrity);
    const auto version = checked_version(backup);
    if (service_running_on(database_path))
        throw std::runtime_error(
            "A vomlar-service is serving from " + database_path + ". Stop every one first, then restore.");
    if (fs::exists(database_path)) {
        const std::string kept = database_path + ".before-restore";
        fs::remove(kept);
        SqliteFile current(database_path, OpenMode::ReadWrite);
        SqliteFile keep(kept, OpenMode::Create);
        copy_pages(current, keep);
        keep.execute("PRAGMA journal_mode=DELETE");
        report << "kept the replaced database as " << kept << "\n";
    }
    {
        // Through SQLite rather than over the file: it replaces the pages in one transaction
        // and takes care of the WAL beside the database.
        SqliteFile target(database_path, OpenMode::Create);
        copy_pages(backup, target);
        target.execute("PRAGMA journal_mode=WAL");
        auto checked = target.integrity();
        if (checked != "ok")
            throw std::runtime_error("The restored database does not check out: " + checked);
        report << "restored " << file << " to " << database_path << " (schema version " << version;
        if (version < store::known_schema_version())
            report << "; the service brings it to " << store::known_schema_version() << " when it starts";
        report << ")\n";
        print_counts(target, report);
    }
}

} // namespace vomlar::operations
