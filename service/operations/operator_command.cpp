/*
 * Recognises the operator's commands in the first argument and runs them on the service's
 * settings. The command line is split into the command's own words and those passed on to
 * load_settings; the command then checks its arguments and calls the backup, restore or move code.
 * Any other first word yields no status, which tells main to start the service.
 */
#include "operations/operator_command.h"

#include "operations/move_to_postgres.h"
#include "operations/sqlite_backup.h"
#include "settings.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vomlar::operations {
namespace {

bool is_postgres(const std::string& database)
{
    return database.rfind("postgres://", 0) == 0 || database.rfind("postgresql://", 0) == 0;
}

std::string sqlite_path_of(const std::string& database)
{
    // 7 is the length of "sqlite:", so sqlite:/data/a.db becomes /data/a.db; a bare path is
    // returned as it is.
    return database.rfind("sqlite:", 0) == 0 ? database.substr(7) : database;
}

struct CommandLine {
    std::string command;
    std::vector<std::string> positional;
    std::string from, to;
    Settings settings;
};

const char* kUsage = "usage: vomlar-service backup FILE | restore FILE | move [--from sqlite:FILE] --to postgres://…\n"
                     "       each with the service's own [--config FILE] [--data-dir DIR] [--database …]";

// Takes the command's own words and hands the rest to the service's settings reader.
CommandLine read_command_line(int argc, char** argv)
{
    CommandLine line;
    line.command = argv[1];
    std::vector<std::string> passed { argv[0] };
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances i past the value, so the loop doesn't take it for a positional word.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--from" && line.command == "move")
            line.from = value();
        else if (a == "--to" && line.command == "move")
            line.to = value();
        else if (a.rfind("--", 0) == 0) {
            passed.push_back(a);
            // Every passed option except --quiet takes the next word along: in "backup --data-dir
            // /srv out.db", /srv goes to the settings and out.db stays positional. Another option
            // without a value must be named here, or it would swallow the file name.
            if (a != "--quiet" && i + 1 < argc)
                passed.push_back(argv[++i]);
        } else
            line.positional.push_back(a);
    }
    // These point into the strings of `passed`, so they are gathered only once it has stopped
    // growing and it must outlive the load_settings call.
    std::vector<char*> pointers;
    for (auto& p : passed)
        pointers.push_back(p.data());
    line.settings = load_settings(static_cast<int>(pointers.size()), pointers.data());
    // The service's default database, without the secret the server would generate: these
    // commands sign nothing, and a mistyped folder should not gain one.
    if (line.settings.database.empty())
        line.settings.database = "sqlite:" + (std::filesystem::path(line.settings.data_dir) / "vomlar.db").string();
    // A restore may be the first thing done on a new machine, before the data folder exists.
    if (line.command == "restore")
        std::filesystem::create_directories(line.settings.data_dir);
    return line;
}

const std::string& one_file(const CommandLine& line)
{
    if (line.positional.size() != 1)
        throw std::invalid_argument(kUsage);
    return line.positional.front();
}

void run(const CommandLine& line)
{
    const auto& database = line.settings.database;
    if (line.command == "backup" || line.command == "restore") {
        const auto& file = one_file(line);
        if (is_postgres(database))
            throw std::invalid_argument("On PostgreSQL use pg_dump and pg_restore, or base backups with WAL "
                                        "archiving (see \"Backups\" in the service's README).");
        if (line.command == "backup")
            backup_sqlite(sqlite_path_of(database), file, std::cout);
        else
            restore_sqlite(file, sqlite_path_of(database), std::cout);
        return;
    }
    if (!line.positional.empty())
        throw std::invalid_argument(kUsage);
    // Without --from, the service's own database is the source.
    const std::string from = line.from.empty() ? database : line.from;
    if (is_postgres(from))
        throw std::invalid_argument("move copies from SQLite: --from sqlite:FILE");
    if (!is_postgres(line.to))
        throw std::invalid_argument("move needs --to postgres://…");
    move_to_postgres(sqlite_path_of(from), line.to, std::cout);
}

} // namespace

std::optional<int> run_operator_command(int argc, char** argv)
{
    if (argc < 2)
        return std::nullopt;
    const std::string command = argv[1];
    if (command != "backup" && command != "restore" && command != "move")
        return std::nullopt;
    try {
        run(read_command_line(argc, argv));
        return 0;
    } catch (const std::invalid_argument& e) {
        // This handler must stand before the one for std::exception, its base class. Bad arguments
        // end with status 2, failures during the work with 1.
        std::fprintf(stderr, "vomlar-service %s: %s\n", command.c_str(), e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vomlar-service %s: %s\n", command.c_str(), e.what());
        return 1;
    }
}

} // namespace vomlar::operations
