/*
 * Tests the two stages of an update on real folders: unpack_package, which writes a gzip tar
 * archive to disk, and install_version, which places it under versions/ and points the "current"
 * link at it. Archives are built in memory by tar_gz from lists of Entry, so a test can make
 * hostile or broken ones as easily as good ones. Failure cases compare the whole folder tree,
 * since a refused package must leave no trace. Mind the opposite meanings of the results:
 * unpack_package gives a value when it fails, while the result of install_version is true when it
 * succeeds.
 */
#include "updater/package_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vomlar;
namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string path;
    enum Kind { File, Folder, Symlink, Hardlink, Fifo } kind = File;
    std::string content; // a file's bytes, a link's target
    int mode = 0644;
};

// A gzip tar archive in memory, written by libarchive as a packer would.
std::string tar_gz(const std::vector<Entry>& entries)
{
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    // The address of `out` travels as the client data, because a lambda used as a C callback
    // cannot capture anything. Returning the full length tells libarchive that the whole block was
    // taken.
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
            return static_cast<la_ssize_t>(length);
        },
        nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.kind) {
        case Entry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size goes into the tar header, so it has to be set before archive_write_header.
            archive_entry_set_size(entry, e.content.size());
            break;
        case Entry::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Entry::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        case Entry::Hardlink:
            // A hard link is a regular-file entry that names an earlier path; it carries no bytes
            // of its own, so no data is written for it below.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.content.c_str());
            break;
        case Entry::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        archive_write_header(a, entry);
        if (e.kind == Entry::File)
            archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes the end-of-archive blocks and the rest of the gzip stream into `out`, so it
    // must come before the return.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

std::string read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every path under a folder, relative to it.
std::set<std::string> tree(const fs::path& root)
{
    std::set<std::string> paths;
    // The iterator does not follow links to folders: "current" is listed as one path, without the
    // contents of the version it points to.
    for (auto& e : fs::recursive_directory_iterator(root))
        paths.insert(e.path().lexically_relative(root).string());
    return paths;
}

// Gives each test an empty folder of its own. The aliases UpdatePackage and UpdateInstall reuse it
// under two suite names.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/vomlar-install-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(name));
        root = name;
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
};

// The smallest package that install_version accepts: a regular, executable bin/vomlar. Cases add
// entries to it or spoil it.
const Entry program { "bin/vomlar", Entry::File, "#!/bin/sh\necho new\n", 0755 };

} // namespace

using UpdatePackage = TempFolder;

TEST_F(UpdatePackage, UnpacksFilesFoldersAndInsideLinks)
{
    // Link targets are resolved in two ways. A symbolic link counts from its own folder, so
    // "../share/vomlar/readme.txt" in bin climbs one level and stays inside; a hard link names a
    // path from the top of the package. A leading "./" is accepted, as in "./bin".
    auto archive = tar_gz({
        { "./bin", Entry::Folder, "", 0755 },
        program,
        { "share/vomlar/readme.txt", Entry::File, "hello" },
        { "share/vomlar/latest", Entry::Symlink, "readme.txt" },
        { "bin/vomlar-link", Entry::Symlink, "../share/vomlar/readme.txt" },
        { "share/copy.txt", Entry::Hardlink, "share/vomlar/readme.txt" },
        { "bin/setuid", Entry::File, "x", 04755 },
    });
    ASSERT_FALSE(unpack_package(archive, root / "out"));
    EXPECT_EQ(read(root / "out/bin/vomlar"), program.content);
    EXPECT_TRUE(fs::status(root / "out/bin/vomlar").permissions() == fs::perms(0755));
    EXPECT_EQ(read(root / "out/share/vomlar/latest"), "hello");
    EXPECT_EQ(read(root / "out/bin/vomlar-link"), "hello");
    EXPECT_EQ(read(root / "out/share/copy.txt"), "hello");
    // Reading through the link would also work on a copy, so this checks that it is still a link.
    EXPECT_TRUE(fs::is_symlink(root / "out/share/vomlar/latest"));
    // Set-id bits of a package never reach the disk.
    EXPECT_TRUE(fs::status(root / "out/bin/setuid").permissions() == fs::perms(0755));
}

TEST_F(UpdatePackage, RefusesEntriesThatLeaveTheFolderAndWritesNothing)
{
    struct Case {
        const char* name;
        Entry bad;
    };
    // What matters is where a path ends, counted from its start. The link bin/up with
    // "../../escaped" climbs out of bin and then out of the package, and a link to ".." already
    // points outside. Absolute paths, pipes and a "." in the middle of a path are refused as well.
    const Case cases[] = {
        { "parent folder", { "../escaped.txt", Entry::File, "x" } },
        { "parent folder deeper", { "bin/../../escaped.txt", Entry::File, "x" } },
        { "absolute path", { "/tmp/vomlar-escaped.txt", Entry::File, "x" } },
        { "link to an absolute path", { "bin/etc", Entry::Symlink, "/etc" } },
        { "link climbing out", { "bin/up", Entry::Symlink, "../../escaped" } },
        { "link to the parent of the folder", { "up", Entry::Symlink, ".." } },
        { "hard link out", { "bin/passwd", Entry::Hardlink, "../../etc/passwd" } },
        { "hard link absolute", { "bin/passwd", Entry::Hardlink, "/etc/passwd" } },
        { "named pipe", { "bin/pipe", Entry::Fifo, "" } },
        { "dot entry", { "bin/./x", Entry::File, "x" } },
    };
    for (const auto& c : cases) {
        fs::path out = root / "case";
        // A neighbour of the unpack folder that must survive the clean-up. "../escaped.txt" would
        // land beside it in root, where the tree comparison below would list it.
        fs::create_directories(root / "outside");
        // The bad entry comes after good ones, which must be taken back.
        auto archive = tar_gz({ program, { "share/a.txt", Entry::File, "a" }, c.bad });
        EXPECT_TRUE(unpack_package(archive, out)) << c.name;
        EXPECT_FALSE(fs::exists(out)) << c.name;
        EXPECT_EQ(tree(root), std::set<std::string> { "outside" }) << c.name;
        EXPECT_FALSE(fs::exists("/tmp/vomlar-escaped.txt")) << c.name;
    }
}

TEST_F(UpdatePackage, RefusesAHardLinkToASymbolicLink)
{
    // Inside where it stands, but a copy at the top would point two folders above it.
    auto archive = tar_gz(
        { program, { "share/doc/l", Entry::Symlink, "../../bin/vomlar" }, { "l2", Entry::Hardlink, "share/doc/l" } });
    auto refused = unpack_package(archive, root / "out");
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "refused hard link l2");
    EXPECT_FALSE(fs::exists(root / "out"));
}

TEST_F(UpdatePackage, RefusesALinkThenAnEntryThroughIt)
{
    // The link alone stays inside the package. The trouble comes with bin/vomlar, which would be
    // written through it into share, so the refusal must come at the third entry.
    auto archive = tar_gz({ { "bin", Entry::Symlink, "share" }, { "share", Entry::Folder, "", 0755 }, program });
    auto refused = unpack_package(archive, root / "out");
    // Only the prefix is compared below; what follows the colon is left open.
    ASSERT_TRUE(refused);
    // The refusal names the entry as the archive gave it.
    EXPECT_EQ(refused->rfind("cannot write bin/vomlar: ", 0), 0u) << *refused;
    EXPECT_FALSE(fs::exists(root / "out"));
}

TEST_F(UpdatePackage, RefusesDamagedTruncatedAndOversizedArchives)
{
    // Bytes that do not compress, so that cutting the archive cuts through a file.
    std::string noise(100000, '\0');
    // A fixed seed gives the same bytes in every run. The unsigned arithmetic wraps by definition,
    // and the shift takes the higher, better mixed bits.
    unsigned state = 12345;
    for (auto& c : noise)
        c = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
    auto good = tar_gz({ program, { "share/big.bin", Entry::File, noise } });
    // The control: the uncut archive unpacks under the default limit, so the cases made from it
    // fail because of the cut or the smaller limit.
    ASSERT_FALSE(unpack_package(good, root / "good"));
    // A damaged gzip stream for which libarchive gives no error text (found by fuzzing).
    const std::string no_error_text(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xce\x31\x0e\x40\x40\x00\x04\xc0\x7b\x8a\x1f\x38\x22"
        "\xbc\xe7\x82\x4e\x21\x8e\xf8\xbe\x8b\x92\x5a\x21\x99\x69\x76\xbb\xdd\x25\x7c\x2f\x16\x7d\xd7\xdd"
        "\x59\x3c\xf3\xdd\x9b\xd8\xf4\x43\xa8\xda\x01\xde\xc7\x7a\x4d\x39\x9f\xd3\x67\xe7\x8e\xbc\xa7\xad"
        "\xcc\x07\x00\x00\x00\x00\x00\x00\x00\x00\x00\xf8\x8f\x0b\xfc\x20\x2f\xa4\x00\x28\x00\x00",
        94);

    struct Case {
        const char* name;
        std::string archive;
        // A case can lower the limit: "unpacks past the limit" allows 50000 bytes, while big.bin
        // alone unpacks to 100000.
        std::uint64_t max_bytes = k_max_unpacked_bytes;
    };
    const Case cases[] = {
        { "truncated", good.substr(0, good.size() / 2) },
        { "not an archive", "just some text, not a tar file" },
        { "empty", "" },
        { "empty tar", tar_gz({}) },
        { "unpacks past the limit", good, 50000 },
        { "damaged without an error text", no_error_text },
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(unpack_package(c.archive, root / "out", c.max_bytes)) << c.name;
        EXPECT_FALSE(fs::exists(root / "out")) << c.name;
    }
}

using UpdateInstall = TempFolder;

namespace {

// A per-user install as the install script leaves it, running `version`.
UserInstall make_install(const fs::path& root, const std::string& version)
{
    fs::create_directories(root / "versions" / version / "bin");
    std::ofstream(root / "versions" / version / "bin" / "vomlar") << "old";
    // The target is relative, "versions/0.7.3" for example, and the tests compare it in that form.
    fs::create_directory_symlink(fs::path("versions") / version, root / "current");
    auto found = find_user_install(root / "versions" / version / "bin" / "vomlar");
    EXPECT_TRUE(found);
    // ASSERT macros cannot be used in a function that returns a value, so a failed search is
    // recorded above and an empty install is returned.
    return found.value_or(UserInstall {});
}

} // namespace

TEST_F(UpdateInstall, FindsOnlyAPerUserInstall)
{
    make_install(root, "0.7.3");
    auto found = find_user_install(root / "versions/0.7.3/bin/vomlar");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->root, root);
    EXPECT_EQ(found->running_version, "0.7.3");
    // The program is named through "current" and not through its version folder, so the path stays
    // valid after an update moves the link.
    EXPECT_EQ(found->program(), root / "current/bin/vomlar");

    EXPECT_FALSE(find_user_install("/usr/bin/vomlar"));
    EXPECT_FALSE(find_user_install("/work/build/test/src/vomlar"));
    EXPECT_FALSE(find_user_install(root / "versions/not-a-version/bin/vomlar"));
    // The same program path was accepted above; without the "current" link the layout no longer
    // counts as a per-user install.
    fs::remove(root / "current");
    EXPECT_FALSE(find_user_install(root / "versions/0.7.3/bin/vomlar"));
}

TEST_F(UpdateInstall, PlacesTheNewVersionBesideTheRunningOneAndSwitchesTheLink)
{
    auto install = make_install(root, "0.7.3");
    // An older version that is neither running nor new; the update has to remove it.
    fs::create_directories(root / "versions/0.7.1/bin");
    auto result = install_version(install, "0.7.4", tar_gz({ program }));
    ASSERT_TRUE(result) << result.error;
    // The value is the path to start next, again through "current", which by now leads to the new
    // version.
    EXPECT_EQ(*result.value, (root / "current/bin/vomlar").string());
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.7.4"));
    EXPECT_EQ(read(root / "current/bin/vomlar"), program.content);
    // The running version stays; older ones and temporary names go.
    EXPECT_EQ(read(root / "versions/0.7.3/bin/vomlar"), "old");
    EXPECT_EQ(tree(root / "versions"),
        (std::set<std::string> { "0.7.3", "0.7.3/bin", "0.7.3/bin/vomlar", "0.7.4", "0.7.4/bin", "0.7.4/bin/vomlar" }));
    std::set<std::string> top;
    for (auto& e : fs::directory_iterator(root))
        top.insert(e.path().filename().string());
    // Shows that switching the link leaves no temporary name beside it.
    EXPECT_EQ(top, (std::set<std::string> { "current", "versions" }));
}

TEST_F(UpdateInstall, ABadPackageLeavesTheRunningVersionUntouched)
{
    struct Case {
        const char* name;
        std::string version;
        std::string archive;
    };
    // Each case spoils one thing. In "program is a link" the target exists in the package and is
    // executable, so being a link is the reason for the refusal. The version becomes a folder
    // name, so "../0.7.4" and the non-canonical "v0.7.4" are refused even with a good package.
    const Case cases[] = {
        { "no program", "0.7.4", tar_gz({ { "share/readme.txt", Entry::File, "x" } }) },
        { "program is a link", "0.7.4",
            tar_gz({ { "bin/vomlar", Entry::Symlink, "../x" }, { "x", Entry::File, "y", 0755 } }) },
        { "program not executable", "0.7.4", tar_gz({ { "bin/vomlar", Entry::File, "x", 0644 } }) },
        { "entry climbing out", "0.7.4", tar_gz({ program, { "../../evil", Entry::File, "x" } }) },
        { "truncated", "0.7.4", tar_gz({ program }).substr(0, 20) },
        { "version that is a path", "../0.7.4", tar_gz({ program }) },
        { "version not canonical", "v0.7.4", tar_gz({ program }) },
    };
    // All cases share this install, so the state is checked after each one and names the case that
    // damaged it.
    auto install = make_install(root, "0.7.3");
    for (const auto& c : cases) {
        auto result = install_version(install, c.version, c.archive);
        EXPECT_FALSE(result) << c.name;
        EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.7.3")) << c.name;
        // The list has no versions/0.7.4 and no temporary folder: a package that fails is cleared
        // away, not just left unlinked.
        EXPECT_EQ(tree(root),
            (std::set<std::string> {
                "current", "versions", "versions/0.7.3", "versions/0.7.3/bin", "versions/0.7.3/bin/vomlar" }))
            << c.name;
    }
}

TEST_F(UpdateInstall, ReplacesALeftoverFolderOfTheSameVersion)
{
    auto install = make_install(root, "0.7.3");
    fs::create_directories(root / "versions/0.7.4/bin");
    // Stands for an earlier attempt at the same version. Unpacking over it would mix old files
    // with new ones, so the folder has to be replaced whole and this file must vanish.
    std::ofstream(root / "versions/0.7.4/bin/stale") << "stale";
    ASSERT_TRUE(install_version(install, "0.7.4", tar_gz({ program })));
    EXPECT_FALSE(fs::exists(root / "versions/0.7.4/bin/stale"));
    EXPECT_EQ(read(root / "current/bin/vomlar"), program.content);
}
