/*
 * Sets the process umask, then strips excess permission bits from the data folder and from the
 * SQLite file with its side files. Bits are only removed, and paths that do not exist are skipped.
 */
#include "store/private_files.h"

#include "log.h"

#include <cstdio>

#include <sys/stat.h>

namespace vomlar::store {
namespace {

void tighten(const std::string& path, mode_t most)
{
    struct stat info { };
    // chmod follows symbolic links, so a link is left alone rather than changing its target.
    if (path.empty() || ::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode))
        return;
    const mode_t now = info.st_mode & 07777;
    // With most at 0600, a file at 0644 becomes 0600, while one at 0400 stays.
    if ((now & ~most) == 0)
        return;
    char from[8], to[8];
    std::snprintf(from, sizeof from, "%04o", static_cast<unsigned>(now));
    std::snprintf(to, sizeof to, "%04o", static_cast<unsigned>(now & most));
    if (::chmod(path.c_str(), now & most) == 0)
        log_event("warning", "file rights tightened", { { "path", path }, { "from", from }, { "to", to } });
    else
        log_event("error", "cannot tighten file rights", { { "path", path } });
}

} // namespace

void keep_files_private(const std::string& data_dir, const std::string& sqlite_path)
{
    ::umask(077);
    tighten(data_dir, 0700);
    if (sqlite_path.empty())
        return;
    for (const char* side : { "", "-wal", "-shm", "-journal", ".instances" })
        tighten(sqlite_path + side, 0600);
}

} // namespace vomlar::store
