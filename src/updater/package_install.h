#pragma once

#include "shell/shell.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vomlar {

inline constexpr std::uint64_t k_max_unpacked_bytes = 2ull << 30;

// Unpacks a tar archive (gzip, xz, zstd or plain) into `folder`, which must not exist yet.
// Refuses the whole archive, leaving nothing behind, when an entry is absolute, climbs out with
// "..", is a link leading out of the folder, a device or a pipe, or when the contents grow past
// `max_bytes`.
Status unpack_package(
    std::string_view archive, const std::filesystem::path& folder, std::uint64_t max_bytes = k_max_unpacked_bytes);

// A per-user install: <root>/versions/<version>/bin/vomlar beside each other, and the link
// <root>/current naming the one that starts.
struct UserInstall {
    std::filesystem::path root;
    std::string running_version;

    std::filesystem::path program() const { return root / "current" / "bin" / "vomlar"; }
};

// The per-user install the running program belongs to; nothing when it runs from anywhere
// else (a build folder, a system package).
std::optional<UserInstall> find_user_install(const std::filesystem::path& running_program);

// Unpacks the package as versions/<version> and switches the link to it with one rename;
// removes versions other than the new and the running one. Answers the program to start.
Result<std::string> install_version(const UserInstall&, const std::string& version, std::string_view archive);

} // namespace vomlar
