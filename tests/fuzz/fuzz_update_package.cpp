// A downloaded package as the updater unpacks it: any bytes as a (compressed) tar archive.
// Refused archives leave nothing behind; an unpacked one holds only files, folders and links
// that stay inside the folder.

#include "fuzz_support.h"

#include "updater/package_install.h"

#include <filesystem>
#include <unistd.h>

using namespace vomlar;
namespace fs = std::filesystem;

namespace {

// Whether `link`'s target, read lexically from the link's folder, stays inside `root`.
bool stays_inside(const fs::path& root, const fs::path& link)
{
    fs::path target = fs::read_symlink(link);
    if (target.is_absolute())
        return false;
    fs::path resolved = (link.parent_path() / target).lexically_normal();
    auto relative = resolved.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path base = fs::temp_directory_path() / ("vomlar-fuzz-package-" + std::to_string(::getpid()));
    std::error_code ignored;
    fs::remove_all(base, ignored);
    fs::create_directories(base);
    const fs::path folder = base / "unpacked";

    auto failure = unpack_package(std::string_view(reinterpret_cast<const char*>(data), size), folder, 1 << 20);
    if (failure) {
        fuzz::check(!failure->empty(), "a refusal without a reason");
        fuzz::check(!fs::exists(fs::symlink_status(folder)), "a refused package left files behind", *failure);
    } else {
        const fs::path root = fs::canonical(folder);
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            auto status = it->symlink_status();
            if (fs::is_symlink(status))
                fuzz::check(stays_inside(root, it->path()), "a link leads out of the package", it->path().string());
            else
                fuzz::check(fs::is_regular_file(status) || fs::is_directory(status), "a special file was unpacked",
                    it->path().string());
            if (fs::is_regular_file(status))
                fuzz::check((static_cast<unsigned>(status.permissions()) & 07000) == 0, "set-id bits were kept",
                    it->path().string());
        }
    }
    // Nothing outside the package's folder was made.
    for (const auto& entry : fs::directory_iterator(base))
        fuzz::check(entry.path() == folder, "an entry was written beside the package", entry.path().string());
    fs::remove_all(base, ignored);
    return 0;
}
