#pragma once
// The service's files hold every direct message and the token secret: only the user that runs
// the service may read them, whoever started it and whatever its umask.

#include <string>

namespace vomlar::store {

// Makes everything the process creates from now on owner-only (folders 0700, files 0600), and
// tightens what is already there: the data folder, and the SQLite file with its side files
// (empty `sqlite_path` on PostgreSQL). Each change is logged.
void keep_files_private(const std::string& data_dir, const std::string& sqlite_path);

} // namespace vomlar::store
