// The local file system's operations against hostile trees and failing disks, called directly.

#include "plugins/storage/file/VLMLocalFilesystem.h"
#include "tests/plugins/storage/file/FileTestSupport.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace tessarin::testing {
namespace {
namespace fs = std::filesystem;

// Tests only pass paths that URLforFullPath maps to a URL, because the returned optional is
// dereferenced without a check.
VLMFilesystemURL urlOf(const VLMLocalFilesystem& files, const std::string& fullPath) {
    return *files.URLforFullPath(fullPath);
}

// Views the text's bytes in place without copying, so the text must outlive the span; the tests
// pass literals or strings that live through the call.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Option dictionaries for getFileForURL: the first only sets "create", the second also sets
// "getDir" to 1 and is used where a directory is to be made through a link.
const Dict kCreate{{"create", true}};
const Dict kCreateDirectory{{"create", true}, {"getDir", 1}};

// Answers with the integer in the result's message, or -1 when there is no message or it is not an
// integer, so -1 means "no integer code" and never matches an error constant.
int codeOf(const VLMPluginResult& result) {
    return result.message() && result.message()->isInt() ? static_cast<int>(result.message()->asInt()) : -1;
}

// Limits the size of files this process may write, so that writes fail as on a full disk.
class FileSizeLimit {
public:
    // Going over RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; with the
    // signal ignored the write instead fails with EFBIG. Only the soft limit is lowered, and the
    // old pair is kept for the destructor.
    explicit FileSizeLimit(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the saved limits, so the tests scope this object in braces around the writes that
    // must fail.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

// Builds a root holding "sub" and three links that leave it (root/out and root/sub/escape to the
// outside directory, root/dangling to a file there that does not exist) plus an outside tree whose
// "secret" and "dir/inner" the tests check are never changed.
class LocalFilesystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = temp.path() / "root";
        out = temp.path() / "out";
        fs::create_directories(root / "sub");
        fs::create_directories(out / "dir");
        writeFile(out / "secret", "secret");
        writeFile(out / "dir/inner", "inner");
        fs::create_directory_symlink(out, root / "out");
        // The link's target does not exist yet, so any create or write followed through it would
        // make out/created-through-link, which the first test checks is absent.
        fs::create_symlink(out / "created-through-link", root / "dangling");
        fs::create_directory_symlink(out, root / "sub/escape");
        files = std::make_unique<VLMLocalFilesystem>("persistent", root.string());
    }
    VLMFilesystemURL url(const std::string& fullPath) const { return urlOf(*files, fullPath); }
    // The callback's error code is read as soon as readFileAtURL returns, so this helper relies on
    // the callback running before the call returns; content is filled only when bytes arrive and a
    // string was passed.
    int read(const std::string& fullPath, std::string* content = nullptr) {
        int code = -1;
        files->readFileAtURL(url(fullPath), 0, -1, [&](std::optional<Bytes> bytes, std::string, int error) {
            code = error;
            if (bytes && content) content->assign(bytes->begin(), bytes->end());
        });
        return code;
    }
    // The destination is always in the fixture's file system; the source defaults to it but may be
    // another system, whose own URLforFullPath builds the source URL. If the callback is not
    // called synchronously, a default result is returned.
    VLMPluginResult copyOrMove(const std::string& from, const std::string& toDirectory,
                               const std::string& name, bool copy, VLMLocalFilesystem* source = nullptr) {
        VLMPluginResult answer;
        VLMLocalFilesystem& sourceFiles = source ? *source : *files;
        files->copyFileToURL(url(toDirectory), name, sourceFiles, urlOf(sourceFiles, from), copy,
                             [&](VLMPluginResult result) { answer = std::move(result); });
        return answer;
    }

    TemporaryDirectory temp;
    fs::path root, out;
    std::unique_ptr<VLMLocalFilesystem> files;
};

TEST_F(LocalFilesystemTest, NoOperationReachesThroughALinkOutOfTheRoot) {
    EXPECT_EQ(read("/out/secret"), SECURITY_ERR);
    // A positioned write at offset 0 through the dangling link, which would otherwise create the
    // missing target outside the root.
    EXPECT_EQ(codeOf(files->writeToFileAtURL(url("/dangling"), bytesOf("x"), std::uint64_t{0})),
              SECURITY_ERR);
    // An appending write (the bool overload) that would create a new file through the directory
    // link.
    EXPECT_EQ(codeOf(files->writeToFileAtURL(url("/out/new"), bytesOf("x"), true)), SECURITY_ERR);
    EXPECT_EQ(codeOf(files->getFileForURL(url("/"), "dangling", &kCreate)), SECURITY_ERR);
    // Creating a directory whose path crosses the link sub/escape.
    EXPECT_EQ(codeOf(files->getFileForURL(url("/sub"), "escape/dir", &kCreateDirectory)), SECURITY_ERR);
    EXPECT_EQ(codeOf(files->readEntriesAtURL(url("/sub/escape"))), SECURITY_ERR);
    EXPECT_EQ(codeOf(files->truncateFileAtURL(url("/out/secret"), 0)), SECURITY_ERR);
    EXPECT_EQ(codeOf(files->removeFileAtURL(url("/out/secret"))), SECURITY_ERR);
    EXPECT_EQ(codeOf(files->entryForLocalURI(url("/out/secret"))), SECURITY_ERR);
    // Yields no platform path at all rather than the outside path the link leads to.
    EXPECT_EQ(files->filesystemPathForURL(url("/out/secret")), std::nullopt);
    VLMPluginResult metadata;
    // Metadata answers through a callback, so both the status and the code are checked.
    files->getFileMetadataForURL(url("/out/secret"), [&](VLMPluginResult r) { metadata = std::move(r); });
    EXPECT_EQ(metadata.status(), ERROR);
    EXPECT_EQ(codeOf(metadata), SECURITY_ERR);
    // Copying out through the link, or copying the outside tree in.
    EXPECT_EQ(codeOf(copyOrMove("/sub/a", "/out", "stolen", true)), SECURITY_ERR);
    EXPECT_EQ(codeOf(copyOrMove("/out/dir", "/sub", "copied", true)), SECURITY_ERR);
    EXPECT_EQ(codeOf(copyOrMove("/out/secret", "/sub", "moved", false)), SECURITY_ERR);
    // Expects an answer without an integer code, since codeOf gives -1 only then.
    EXPECT_EQ(codeOf(files->setMetadataForURL(url("/out/secret"), Dict{{"com.apple.MobileBackup", 1}})), -1);

    // The codes alone are not trusted: the disk is checked for files made or changed outside the
    // root.
    EXPECT_FALSE(fs::exists(out / "created-through-link"));
    EXPECT_FALSE(fs::exists(out / "new"));
    EXPECT_FALSE(fs::exists(out / "stolen"));
    EXPECT_EQ(readFile(out / "secret"), "secret");

    // A listing shows the link but not the kind of what it points at.
    auto listing = files->readEntriesAtURL(url("/"));
    ASSERT_EQ(listing.status(), OK);
    // Only the entry named "out" is checked; it is a link to a directory yet reported with
    // isDirectory false.
    for (const auto& entry : listing.message()->asArray())
        if (entry.find("name")->asString() == "out") {
            EXPECT_FALSE(entry.find("isDirectory")->asBool());
        }
}

TEST_F(LocalFilesystemTest, RemovingOrMovingALinkLeavesItsTargetAlone) {
    // Removing the link deletes only the link; symlink_status is used because exists would follow
    // a surviving link and report the target.
    EXPECT_EQ(files->recursiveRemoveFileAtURL(url("/sub/escape")).status(), OK);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "sub/escape")));
    EXPECT_EQ(files->removeFileAtURL(url("/dangling")).status(), OK);
    // Moving "/out" moves the link itself, so it stays a link and reading through it from its new
    // place is still refused.
    EXPECT_EQ(copyOrMove("/out", "/sub", "moved-link", false).status(), OK);
    EXPECT_TRUE(fs::is_symlink(root / "sub/moved-link"));
    EXPECT_EQ(read("/sub/moved-link/secret"), SECURITY_ERR);
    EXPECT_EQ(readFile(out / "secret"), "secret");
    EXPECT_EQ(readFile(out / "dir/inner"), "inner");
    // A copied tree keeps its links as links, still refused when read through.
    fs::create_directory_symlink(out, root / "sub/escape");
    EXPECT_EQ(copyOrMove("/sub", "/", "copy", true).status(), OK);
    EXPECT_TRUE(fs::is_symlink(root / "copy/escape"));
    EXPECT_EQ(read("/copy/escape/secret"), SECURITY_ERR);
}

TEST_F(LocalFilesystemTest, TheRootItselfCannotBeRemovedOrMoved) {
    // "/sub/.." and "/.." both resolve to the root, and removing it is refused rather than
    // climbing above the root.
    EXPECT_EQ(codeOf(files->recursiveRemoveFileAtURL(url("/sub/.."))), NO_MODIFICATION_ALLOWED_ERR);
    EXPECT_EQ(codeOf(files->removeFileAtURL(url("/.."))), NO_MODIFICATION_ALLOWED_ERR);
    // Moving the root is refused as a modification, while copying it into its own subdirectory is
    // refused as an invalid one.
    EXPECT_EQ(codeOf(copyOrMove("/", "/sub", "root", false)), NO_MODIFICATION_ALLOWED_ERR);
    EXPECT_EQ(codeOf(copyOrMove("/", "/sub", "root", true)), INVALID_MODIFICATION_ERR);
    EXPECT_TRUE(fs::is_directory(root / "sub"));
}

TEST_F(LocalFilesystemTest, AFailedWriteLeavesTheFileAsItWas) {
    // 100 bytes of 'o', then a 4000-byte write under a 1000-byte limit: at offset 10 the file
    // would reach 4010 bytes, so the write fails.
    std::string original(100, 'o');
    writeFile(root / "sub/a.txt", original);
    std::string big(4000, 'n');
    {
        FileSizeLimit limit(1000);
        // At a position (the plugin's write) and appended.
        auto positioned = files->writeToFileAtURL(url("/sub/a.txt"), bytesOf(big), std::uint64_t{10});
        EXPECT_EQ(positioned.status(), ERROR);
        EXPECT_EQ(codeOf(positioned), INVALID_MODIFICATION_ERR);
        EXPECT_EQ(files->writeToFileAtURL(url("/sub/a.txt"), bytesOf(big), true).status(), ERROR);
    }
    // After both failures the file still holds exactly its 100 original bytes.
    EXPECT_EQ(readFile(root / "sub/a.txt"), original);
    // The same write within the limit replaces the tail.
    EXPECT_EQ(files->writeToFileAtURL(url("/sub/a.txt"), bytesOf("new"), std::uint64_t{10}).status(), OK);
    EXPECT_EQ(readFile(root / "sub/a.txt"), std::string(10, 'o') + "new");
}

// Copying 4000 bytes under a 1000-byte limit fails with status IO_ERROR and code NOT_READABLE_ERR,
// and neither a partial copy nor a change to the source remains.
TEST_F(LocalFilesystemTest, AFailedCopyLeavesNoPartialTarget) {
    writeFile(root / "sub/big", std::string(4000, 'b'));
    {
        FileSizeLimit limit(1000);
        auto result = copyOrMove("/sub/big", "/", "copy", true);
        EXPECT_EQ(result.status(), IO_ERROR);
        EXPECT_EQ(codeOf(result), NOT_READABLE_ERR);
    }
    EXPECT_FALSE(fs::exists(root / "copy"));
    EXPECT_EQ(fs::file_size(root / "sub/big"), 4000u);
}

TEST_F(LocalFilesystemTest, AFailedMoveKeepsTheTarget) {
    writeFile(root / "sub/a.txt", "source");
    writeFile(root / "target.txt", "target");
    fs::create_directories(root / "emptydir");
    // A read-only source cannot give up its file: the target is left alone.
    VLMLocalFilesystem readOnly("bundle", root.string(), true);
    EXPECT_EQ(codeOf(copyOrMove("/sub/a.txt", "/", "target.txt", false, &readOnly)),
              NO_MODIFICATION_ALLOWED_ERR);
    EXPECT_EQ(readFile(root / "target.txt"), "target");
    // A file cannot replace a directory.
    EXPECT_EQ(codeOf(copyOrMove("/sub/a.txt", "/", "emptydir", false)), INVALID_MODIFICATION_ERR);
    EXPECT_TRUE(fs::is_directory(root / "emptydir"));
    EXPECT_EQ(readFile(root / "sub/a.txt"), "source");
    // A directory cannot move into itself.
    EXPECT_EQ(codeOf(copyOrMove("/sub", "/sub", "inner", false)), INVALID_MODIFICATION_ERR);
    EXPECT_TRUE(fs::exists(root / "sub/a.txt"));
    // A good move replaces the target in one step.
    EXPECT_EQ(copyOrMove("/sub/a.txt", "/", "target.txt", false).status(), OK);
    EXPECT_EQ(readFile(root / "target.txt"), "source");
    EXPECT_FALSE(fs::exists(root / "sub/a.txt"));
}

// Moves between two devices, where a plain rename cannot work; the test is skipped when /dev/shm
// is missing, cannot be used or shares root's device.
TEST_F(LocalFilesystemTest, MovesAcrossDevices) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    // mkdtemp replaces the trailing XXXXXX in this buffer in place, so the array must be writable.
    char pattern[] = "/dev/shm/tessarin-file-XXXXXX";
    if (!::mkdtemp(pattern)) GTEST_SKIP() << "cannot use /dev/shm";
    fs::path other(pattern);
    struct stat a, b;
    ::stat(root.c_str(), &a);
    ::stat(other.c_str(), &b);
    // Equal st_dev values mean both paths are on one device, so the case under test would not
    // arise.
    if (a.st_dev == b.st_dev) {
        fs::remove_all(other);
        GTEST_SKIP() << "/dev/shm is on the same device";
    }
    VLMLocalFilesystem shm("temporary", other.string());
    fs::create_directories(other / "tree/deeper");
    writeFile(other / "tree/deeper/f", "tree");
    writeFile(other / "file", "moved");
    writeFile(root / "target.txt", "old");
    // Both a single file onto an existing target and a nested tree are moved, and each is checked
    // to leave the source side empty.
    EXPECT_EQ(copyOrMove("/file", "/", "target.txt", false, &shm).status(), OK);
    EXPECT_EQ(copyOrMove("/tree", "/sub", "tree", false, &shm).status(), OK);
    EXPECT_EQ(readFile(root / "target.txt"), "moved");
    EXPECT_EQ(readFile(root / "sub/tree/deeper/f"), "tree");
    EXPECT_FALSE(fs::exists(other / "file"));
    EXPECT_FALSE(fs::exists(other / "tree"));
    // directory_iterator is not recursive, so only root's top-level entries are checked for
    // leftover ".partial" names.
    for (const auto& entry : fs::directory_iterator(root))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
    fs::remove_all(other);
}

// A file system without platform paths (as the photo library is): it can only be read.
class BytesOnlyFileSystem : public VLMFileSystem {
public:
    BytesOnlyFileSystem()
        : VLMFileSystem("assets-library") {}
    // Set by the test; when empty, reads fail with NOT_READABLE_ERR.
    std::optional<Bytes> content;
    VLMPluginResult entryForLocalURI(const VLMFilesystemURL&) override { return {}; }
    VLMPluginResult getFileForURL(const VLMFilesystemURL&, const std::string&, const Dict*) override {
        return {};
    }
    VLMPluginResult getParentForURL(const VLMFilesystemURL&) override { return {}; }
    VLMPluginResult setMetadataForURL(const VLMFilesystemURL&, const Dict&) override { return {}; }
    VLMPluginResult removeFileAtURL(const VLMFilesystemURL&) override { return {}; }
    VLMPluginResult recursiveRemoveFileAtURL(const VLMFilesystemURL&) override { return {}; }
    VLMPluginResult readEntriesAtURL(const VLMFilesystemURL&) override { return {}; }
    VLMPluginResult truncateFileAtURL(const VLMFilesystemURL&, std::uint64_t) override { return {}; }
    VLMPluginResult writeToFileAtURL(const VLMFilesystemURL&, std::span<const std::uint8_t>, bool) override {
        return {};
    }
    void copyFileToURL(const VLMFilesystemURL&, const std::string&, VLMFileSystem&, const VLMFilesystemURL&,
                       bool, const ResultCallback&) override {}
    void readFileAtURL(const VLMFilesystemURL&, std::int64_t, std::int64_t,
                       const ReadCallback& callback) override {
        callback(content, "image/jpeg", content ? NO_ERROR : NOT_READABLE_ERR);
    }
    void getFileMetadataForURL(const VLMFilesystemURL&, const ResultCallback&) override {}
    std::optional<Dict> makeEntryForLocalURL(const VLMFilesystemURL&) override { return std::nullopt; }
    Dict makeEntryForPath(const std::string&, bool) override { return {}; }
};

// Files from a system with no platform paths are copied from the bytes its readFileAtURL delivers.
TEST_F(LocalFilesystemTest, CopiesFromAFileSystemWithoutPathsByItsBytes) {
    BytesOnlyFileSystem photos;
    auto photo = VLMFilesystemURL::fileSystemURLWithString("assets-library://asset/x.JPG?id=1");
    auto copyPhoto = [&](const std::string& name) {
        VLMPluginResult answer;
        // Passes false for the copy flag, so each call is a move from the photo system.
        files->copyFileToURL(url("/sub"), name, photos, photo, false, [&](VLMPluginResult r) { answer = r; });
        return answer;
    };
    photos.content = Bytes{'j', 'p', 'g'};
    writeFile(root / "sub/existing.jpg", "old");
    // An existing file at the destination is replaced, and the answer's fullPath names the
    // destination inside this root.
    auto copied = copyPhoto("existing.jpg");
    EXPECT_EQ(copied.status(), OK);
    EXPECT_EQ(copied.message()->find("fullPath")->asString(), "/sub/existing.jpg");
    EXPECT_EQ(readFile(root / "sub/existing.jpg"), "jpg");
    // A directory in the way is not replaced; a failed read answers its own code.
    fs::create_directories(root / "sub/dir.jpg/inner");
    // A directory under the destination name is not replaced; the answer is ABORT_ERR and its
    // contents remain.
    EXPECT_EQ(codeOf(copyPhoto("dir.jpg")), ABORT_ERR);
    EXPECT_TRUE(fs::is_directory(root / "sub/dir.jpg/inner"));
    // With no content the read fails, the read's own code is answered, and the file written
    // earlier keeps "jpg".
    photos.content.reset();
    EXPECT_EQ(codeOf(copyPhoto("existing.jpg")), NOT_READABLE_ERR);
    EXPECT_EQ(readFile(root / "sub/existing.jpg"), "jpg");
    for (const auto& entry : fs::directory_iterator(root / "sub"))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos);
}

// A FIFO, a directory and a missing path all answer NOT_FOUND_ERR rather than blocking or reading.
TEST_F(LocalFilesystemTest, ReadsOnlyRegularFiles) {
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(read("/fifo"), NOT_FOUND_ERR);
    EXPECT_EQ(read("/sub"), NOT_FOUND_ERR);
    EXPECT_EQ(read("/missing.txt"), NOT_FOUND_ERR);
    // A read-only system rooted at "/" reaches /dev/zero, a character device that yields bytes
    // without end; it is refused like any other file that is not regular.
    VLMLocalFilesystem system("root", "/", true);
    int code = -1;
    system.readFileAtURL(urlOf(system, "/dev/zero"), 0, -1, [&](auto, auto, int error) { code = error; });
    EXPECT_EQ(code, NOT_FOUND_ERR);
}

// A read-only system over the same root refuses writes, truncation, removal, creation, metadata
// and copies into it, while reads still succeed.
TEST_F(LocalFilesystemTest, ReadOnlyFileSystemsRefuseEveryChange) {
    writeFile(root / "sub/a.txt", "a");
    VLMLocalFilesystem readOnly("bundle", root.string(), true);
    auto u = [&](const std::string& p) { return urlOf(readOnly, p); };
    EXPECT_EQ(codeOf(readOnly.writeToFileAtURL(u("/sub/a.txt"), bytesOf("x"), std::uint64_t{0})),
              NO_MODIFICATION_ALLOWED_ERR);
    EXPECT_EQ(codeOf(readOnly.truncateFileAtURL(u("/sub/a.txt"), 0)), NO_MODIFICATION_ALLOWED_ERR);
    EXPECT_EQ(codeOf(readOnly.removeFileAtURL(u("/sub/a.txt"))), NO_MODIFICATION_ALLOWED_ERR);
    EXPECT_EQ(codeOf(readOnly.recursiveRemoveFileAtURL(u("/sub"))), NO_MODIFICATION_ALLOWED_ERR);
    EXPECT_EQ(codeOf(readOnly.getFileForURL(u("/"), "new", &kCreate)), NO_MODIFICATION_ALLOWED_ERR);
    EXPECT_EQ(readOnly.setMetadataForURL(u("/sub/a.txt"), Dict{{"com.apple.MobileBackup", 1}}).status(),
              ERROR);
    VLMPluginResult copied;
    // The copy goes into the read-only system from the writable one, so the destination refuses
    // it.
    readOnly.copyFileToURL(u("/"), "copy", *files, url("/sub/a.txt"), true,
                           [&](VLMPluginResult r) { copied = r; });
    EXPECT_EQ(codeOf(copied), NO_MODIFICATION_ALLOWED_ERR);
    EXPECT_EQ(readFile(root / "sub/a.txt"), "a");
    // Reading stays possible.
    int code = -1;
    readOnly.readFileAtURL(u("/sub/a.txt"), 0, -1, [&](auto, auto, int error) { code = error; });
    EXPECT_EQ(code, NO_ERROR);
}

} // namespace
} // namespace tessarin::testing
