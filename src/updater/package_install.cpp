/*
 * Unpacks a tar package beside the installed versions and then makes it the current one.
 * unpack_package creates the folder and clears it away on failure, while unpack_into checks each
 * entry's path and link target before libarchive writes it. install_version fills a hidden
 * `.incoming-` folder, renames it to the version's name and only then replaces the `current` link,
 * so the link is not switched to a half-unpacked version. find_user_install recognises this layout
 * from the running program's path. An empty Status means success.
 */
#include "updater/package_install.h"

#include "updater/version.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vomlar {

namespace fs = std::filesystem;

namespace {

// A relative path with no "..", "." or empty component; "./" at the start is allowed.
std::optional<fs::path> safe_relative(std::string_view name)
{
    // "././bin/x" becomes "bin/x" and "lib/" becomes "lib". A bare "./" is left empty and refused,
    // so a package must not list its top folder as an entry.
    while (name.rfind("./", 0) == 0)
        name.remove_prefix(2);
    while (!name.empty() && name.back() == '/')
        name.remove_suffix(1);
    if (name.empty() || name == "." || name.front() == '/')
        return std::nullopt;
    fs::path path(name);
    for (const auto& part : path) {
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
    }
    return path;
}

// Whether a link at `entry` (relative to the folder) pointing at `target` stays inside.
bool link_stays_inside(const fs::path& entry, std::string_view target)
{
    if (target.empty() || target.front() == '/')
        return false;
    // Follows the target from the folder that holds the link. For "bin/tool", the target
    // "../lib/x" goes from "bin" to the top and on to "lib/x", which is accepted; "../../x" would
    // climb above the top and is refused.
    fs::path resolved = entry.parent_path();
    for (const auto& part : fs::path(target)) {
        if (part == "..") {
            if (resolved.empty())
                return false;
            resolved = resolved.parent_path();
        } else if (!part.empty() && part != ".") {
            resolved /= part;
        }
    }
    return true;
}

// libarchive leaves the error text null for some failures, such as some damaged gzip streams.
std::string error_text(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? text : "unknown error";
}

// Frees the libarchive handle on each of the early returns in unpack_into; DiskWriter does the
// same for the writing side.
struct ArchiveReader {
    archive* a = archive_read_new();
    ~ArchiveReader() { archive_read_free(a); }
};
struct DiskWriter {
    archive* a = archive_write_disk_new();
    ~DiskWriter() { archive_write_free(a); }
};

Status unpack_into(std::string_view archive_bytes, const fs::path& folder, std::uint64_t max_bytes)
{
    ArchiveReader reader;
    archive_read_support_filter_all(reader.a);
    archive_read_support_format_tar(reader.a);
    archive_read_support_format_gnutar(reader.a);
    if (archive_read_open_memory(reader.a, archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK)
        return std::string("not an archive: ") + error_text(reader.a);

    DiskWriter writer;
    // Entries are checked above and written under the folder's absolute, link-free path; the
    // writer still refuses to write through a link made by an earlier entry.
    archive_write_disk_set_options(writer.a,
        ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT
            | ARCHIVE_EXTRACT_NO_OVERWRITE);

    std::uint64_t written = 0;
    bool any = false;
    for (;;) {
        archive_entry* entry = nullptr;
        // Warnings are not ignored: anything but ARCHIVE_OK or the end of the archive fails the
        // whole package.
        int r = archive_read_next_header(reader.a, &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK)
            return std::string("damaged archive: ") + error_text(reader.a);
        // A copy: the entry's own text is freed when the path is rewritten below.
        const char* entry_name = archive_entry_pathname(entry);
        const std::string name = entry_name ? entry_name : "(no name)";
        auto relative = entry_name ? safe_relative(name) : std::nullopt;
        if (!relative)
            return "refused entry " + name;

        auto type = archive_entry_filetype(entry);
        // Tested before the file type, because a hard link entry can also carry the type of a
        // regular file.
        if (const char* hardlink = archive_entry_hardlink(entry)) {
            auto target = safe_relative(hardlink);
            // A hard link to a symbolic link copies the link to another folder, where its
            // relative target may lead out.
            std::error_code ignored;
            if (!target || fs::is_symlink(fs::symlink_status(folder / *target, ignored)))
                return std::string("refused hard link ") + name;
            // The target is made absolute like the entry's own path; a relative one would be
            // looked up from the process's working directory.
            archive_entry_set_hardlink(entry, (folder / *target).c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(*relative, target))
                return std::string("refused link ") + name;
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return std::string("refused special file ") + name;
        }
        archive_entry_set_pathname(entry, (folder / *relative).c_str());
        // Owner and set-id bits of the packer never apply to a user's install.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);

        if (archive_write_header(writer.a, entry) != ARCHIVE_OK)
            return std::string("cannot write ") + name + ": " + error_text(writer.a);
        any = true;
        // Hard links bring no data to write, as they share that of their target.
        if (type == AE_IFREG && !archive_entry_hardlink(entry)) {
            const void* block;
            size_t size;
            la_int64_t offset;
            for (;;) {
                r = archive_read_data_block(reader.a, &block, &size, &offset);
                if (r == ARCHIVE_EOF)
                    break;
                if (r != ARCHIVE_OK)
                    return std::string("damaged archive: ") + error_text(reader.a);
                // The sum runs over all entries and is checked before the block is written, so a
                // small, highly compressed package can't fill the disk. With a limit of 100,
                // blocks of 60 and 50 stop at the second.
                written += size;
                if (written > max_bytes)
                    return "archive too large";
                if (archive_write_data_block(writer.a, block, size, offset) != ARCHIVE_OK)
                    return std::string("cannot write ") + name + ": " + error_text(writer.a);
            }
        }
        if (archive_write_finish_entry(writer.a) != ARCHIVE_OK)
            return std::string("cannot write ") + name + ": " + error_text(writer.a);
    }
    if (!any)
        return "empty archive";
    // Closed here and not left to the destructor, because libarchive puts off some folder
    // permissions and times until the close, and a failure then must still be reported.
    if (archive_write_close(writer.a) != ARCHIVE_OK)
        return std::string("cannot finish: ") + error_text(writer.a);
    return std::nullopt;
}

} // namespace

Status unpack_package(std::string_view archive_bytes, const fs::path& folder, std::uint64_t max_bytes)
{
    std::error_code error;
    // symlink_status does not follow links, so even a dangling link at this path counts as
    // existing.
    if (fs::exists(fs::symlink_status(folder, error)))
        return folder.string() + " already exists";
    if (!fs::create_directory(folder, error))
        return "cannot create " + folder.string() + ": " + error.message();
    // ARCHIVE_EXTRACT_SECURE_SYMLINKS looks at the folders of the whole path, so an install root
    // reached through a link would be refused if it were not resolved first.
    fs::path real_folder = fs::canonical(folder, error);
    auto failure
        = error ? Status("cannot resolve " + folder.string()) : unpack_into(archive_bytes, real_folder, max_bytes);
    if (failure)
        fs::remove_all(folder, error);
    return failure;
}

std::optional<UserInstall> find_user_install(const fs::path& running_program)
{
    // <root>/versions/<version>/bin/<program>
    fs::path bin = running_program.parent_path();
    // For root/versions/1.4.0/bin/vomlar this gives the version "1.4.0" and the folder `root`. A
    // path through `current` does not fit the pattern, so the caller must pass the resolved one.
    fs::path version_folder = bin.parent_path();
    fs::path versions = version_folder.parent_path();
    if (bin.filename() != "bin" || versions.filename() != "versions")
        return std::nullopt;
    std::string version = version_folder.filename().string();
    if (!parse_version(version))
        return std::nullopt;
    fs::path root = versions.parent_path();
    std::error_code error;
    // install_version switches versions by replacing this link, so a tree without it is not taken
    // as a user install.
    if (!fs::is_symlink(root / "current", error))
        return std::nullopt;
    return UserInstall { root, version };
}

Result<std::string> install_version(const UserInstall& install, const std::string& version, std::string_view archive)
{
    using R = Result<std::string>;
    auto parsed = parse_version(version);
    // The version becomes a folder name, so only the exact spelling that parse_version writes back
    // is accepted.
    if (!parsed || parsed->text() != version)
        return R::fail("bad version " + version);
    std::error_code error;
    const fs::path versions = install.root / "versions";
    const fs::path target = versions / version;
    // The process id keeps the temporary names of two running processes apart. A leftover under
    // the same name is removed before use.
    const std::string suffix = "." + std::to_string(getpid());
    const fs::path incoming = versions / (".incoming-" + version + suffix);
    fs::remove_all(incoming, error);

    if (auto failure = unpack_package(archive, incoming))
        return R::fail(*failure);
    struct stat program;
    // lstat does not follow links, so bin/vomlar must itself be a regular file that its owner may
    // execute.
    if (::lstat((incoming / "bin" / "vomlar").c_str(), &program) != 0 || !S_ISREG(program.st_mode)
        || !(program.st_mode & S_IXUSR)) {
        fs::remove_all(incoming, error);
        return R::fail("the package holds no bin/vomlar program");
    }
    // A folder of this version left by an earlier, interrupted update is replaced.
    if (version != install.running_version)
        fs::remove_all(target, error);
    // Both names lie in `versions`, so this is a plain rename and no copy that could stop halfway.
    fs::rename(incoming, target, error);
    if (error) {
        fs::remove_all(incoming, error);
        return R::fail("cannot place " + target.string() + ": " + error.message());
    }

    // The switch: a new link beside the old one, renamed over it in one step.
    const fs::path link = install.root / "current";
    const fs::path next_link = install.root / (".current" + suffix);
    fs::remove(next_link, error);
    // The target is relative, "versions/1.4.0" for example, and is resolved from the install root,
    // so the link still holds when the whole tree is moved.
    fs::create_directory_symlink(fs::path("versions") / version, next_link, error);
    if (error)
        return R::fail("cannot link " + next_link.string() + ": " + error.message());
    // On failure `current` still points at the old version. The new folder stays, and a later
    // attempt replaces it.
    if (std::rename(next_link.c_str(), link.c_str()) != 0) {
        fs::remove(next_link, error);
        return R::fail("cannot switch " + link.string());
    }

    // Keep the new and the running version; the rest only takes space.
    for (const auto& entry : fs::directory_iterator(versions, error)) {
        std::string name = entry.path().filename().string();
        // This also sweeps up `.incoming-` folders left by interrupted updates. Errors are
        // ignored, since the switch has already succeeded.
        if (name != version && name != install.running_version)
            fs::remove_all(entry.path(), error);
    }
    return R::ok(install.program().string());
}

} // namespace vomlar
