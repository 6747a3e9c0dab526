#pragma once
// The operator's commands beside the server: `backup FILE`, `restore FILE`, and
// `move --from sqlite:FILE --to postgres://…`, each reading the service's own settings
// (`--config`, `--data-dir`, `--database` and the environment), so they act on the database the
// service uses.

#include <optional>

namespace vomlar::operations {

// The exit status when argv names an operator command (after running it); nothing otherwise.
std::optional<int> run_operator_command(int argc, char** argv);

} // namespace vomlar::operations
