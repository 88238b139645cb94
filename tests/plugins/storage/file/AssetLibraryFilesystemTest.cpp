// The photo library through the file plugin: a fixture Pictures folder (pictures, a video stub, a
// subfolder, links in and out, a text file, a FIFO), the user's answer scripted.

#include "platform/Bundle.h"
#include "platform/DialogPresenter.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "platform/UserDirectories.h"
#include "plugins/storage/file/VLMAssetLibraryFilesystem.h"
#include "plugins/storage/file/VLMFile.h"
#include "plugins/storage/file/VLMFilesystemURLProtocol.h"
#include "plugins/storage/file/VLMPhotoLibraryAccess.h"
#include "tests/plugins/storage/file/FileTestSupport.h"
#include "values/Base64.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarin::testing {
namespace {
namespace fs = std::filesystem;

// 50 bytes: four leading bytes followed by ASCII text. The length leaves data at the offsets that
// ReadsRangesAndCapsTheSize slices.
const std::string kJpeg =
    std::string("\xFF\xD8\xFF\xE0", 4) + "0123456789abcdefghijklmnopqrstuvwxyz-jpeg-body";
// Eight leading bytes and a short body; tests expect it served with the image/png type.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "png-body";

// Answers every question with one button, on a later turn of the main loop as a user would.
class AnsweringPresenter : public DialogPresenter {
public:
    // The button index to answer with. In these tests 2 grants access, 1 refuses, and 0 stands for
    // a window closed without a button.
    explicit AnsweringPresenter(int button)
        : button_(button) {}
    // Records each request, then posts the answer to the run loop instead of calling done at once.
    // This lets several lookups queue up before the first answer arrives, which is how tests check
    // that one question is shared.
    void present(DialogRequest request, std::function<void(DialogAnswer)> done) override {
        asked.push_back(std::move(request));
        runloop::post([done, button = button_] { done(DialogAnswer{button, {}}); });
    }
    std::vector<DialogRequest> asked;

private:
    int button_;
};

std::string item(const std::string& id) {
    return VLMAssetLibraryFilesystem::assetURLForLibraryPath(id);
}

// Decodes the base64 "data" field. A missing field, a field that is not a string, or bad base64
// each yield empty bytes, so error answers compare as empty content.
Bytes bytesOf(const Answer& answer) {
    const Value* data = answer.message.find("data");
    if (!data || !data->isString()) return {};
    return base64::decode(data->asString()).value_or(Bytes{});
}

std::string textOf(const Answer& answer) {
    Bytes bytes = bytesOf(answer);
    return std::string(bytes.begin(), bytes.end());
}

class AssetLibraryTest : public FilePluginFixture {
protected:
    void SetUp() override {
        FilePluginFixture::SetUp();
        UserDefaults::resetForTesting();
        // The Pictures folder sits beside the container, so outside() holds files the library must
        // not reach.
        fs::path folder = pictures();
        fs::create_directories(folder / "sub");
        writeFile(folder / "pic.jpg", kJpeg);
        writeFile(folder / "img.png", kPng);
        writeFile(folder / "clip.mp4", "video stub");
        writeFile(folder / "sub/deep.jpg", "deep");
        writeFile(folder / "notes.txt", "not a picture");
        writeFile(outside() / "secret.jpg", "secret");
        // A directory named like a picture, so an extension alone cannot make something an item.
        fs::create_directories(folder / "dir.jpg");
        // An absolute link out of the folder, a relative directory link out, and a link to a real
        // item inside the folder.
        fs::create_symlink(outside() / "secret.jpg", folder / "escape.jpg");
        fs::create_symlink("../outside", folder / "out");
        fs::create_symlink("sub/deep.jpg", folder / "in.jpg");
        // A FIFO named .jpg; reading it must be refused rather than block.
        ASSERT_EQ(::mkfifo((folder / "fifo.jpg").c_str(), 0600), 0);
        // Every assets-library filesystem the file plugin creates from now on serves this folder.
        VLMFile::setAssetsLibraryFactory([folder] {
            return std::make_shared<VLMAssetLibraryFilesystem>("assets-library", [folder] { return folder; });
        });
        // The display name and usage description end up in the dialog's title and message.
        setBundle(Dict{{"CFBundleDisplayName", "Demo"},
                       {"NSPhotoLibraryUsageDescription", "Shows your pictures in the demo."}});
    }
    void TearDown() override {
        FilePluginFixture::TearDown();
        // Resets the factory and presenter after the base TearDown, so no later test inherits this
        // library or dialog.
        VLMFile::setAssetsLibraryFactory(nullptr);
        DialogPresenter::install(nullptr);
        Bundle::setMainBundle(Bundle());
        UserDefaults::resetForTesting();
    }

    fs::path pictures() const { return container().parent_path() / "Pictures"; }
    void setBundle(Dict info) { Bundle::setMainBundle(Bundle(bundle(), std::move(info))); }
    std::shared_ptr<AnsweringPresenter> answerWith(int button) {
        auto presenter = std::make_shared<AnsweringPresenter>(button);
        DialogPresenter::install(presenter);
        return presenter;
    }
    // Stores the granted setting directly, so lookups proceed without a question.
    void grant() {
        UserDefaults::standardUserDefaults()->setObject(Value("granted"), VLMPhotoLibraryAccess::kSettingKey);
    }
    std::optional<std::string> stored() {
        return UserDefaults::standardUserDefaults()->stringForKey(VLMPhotoLibraryAccess::kSettingKey);
    }
    // end -1 reads to the end of the item.
    Answer read(const std::string& url, std::int64_t start = 0, std::int64_t end = -1) {
        return call("readAsArrayBuffer", {url, start, end});
    }
};

// Button 2 grants access. The three lookups run together but produce one question, and all three
// succeed.
TEST_F(AssetLibraryTest, AsksOnceAndKeepsTheAnswer) {
    auto presenter = answerWith(2);
    // Three lookups at once share one question.
    auto answers = callTogether({{"readAsArrayBuffer", {item("pic.jpg"), 0, -1}},
                                 {"getFileMetadata", {item("img.png")}},
                                 {"readAsDataURL", {item("img.png"), 0, -1}}});
    ASSERT_EQ(presenter->asked.size(), 1u);
    // The title quotes the bundle's display name in curly quotes.
    EXPECT_EQ(presenter->asked[0].title, "\u201cDemo\u201d Would Like to Access Your Photos");
    EXPECT_EQ(presenter->asked[0].message, "Shows your pictures in the demo.");
    EXPECT_EQ(presenter->asked[0].buttonLabels, (std::vector<std::string>{"Don't Allow", "OK"}));
    EXPECT_EQ(answers[0].status, OK);
    EXPECT_EQ(textOf(answers[0]), kJpeg);
    EXPECT_EQ(answers[1]["name"], Value("img.png"));
    EXPECT_EQ(answers[2].message.asString(),
              "data:image/png;base64," + base64::encode(Bytes(kPng.begin(), kPng.end())));
    EXPECT_EQ(stored(), "granted");

    // Kept in the application's settings: a new plugin (and a new process) does not ask again.
    UserDefaults::resetForTesting();
    // After defaults are reset and the host restarts, the stored grant is still honoured without
    // asking again.
    restartHost();
    EXPECT_EQ(read(item("sub/deep.jpg")).status, OK);
    EXPECT_EQ(presenter->asked.size(), 1u);
}

TEST_F(AssetLibraryTest, RefusedAccessAnswersSecurityError) {
    // Button 1 refuses. Each pending lookup answers IO_ERROR with SECURITY_ERR, and "refused" is
    // stored.
    auto presenter = answerWith(1);
    LogCapture log;
    auto answers = callTogether(
        {{"readAsArrayBuffer", {item("pic.jpg"), 0, -1}}, {"getFileMetadata", {item("pic.jpg")}}});
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.status, IO_ERROR);
        EXPECT_EQ(answer.code(), SECURITY_ERR);
    }
    EXPECT_TRUE(log.contains("Error: User denied access"));
    EXPECT_EQ(stored(), "refused");
    EXPECT_EQ(call("_getLocalFilesystemPath", {item("pic.jpg")}).status, ERROR);
    // Later lookups are refused from the stored answer without a second question.
    EXPECT_EQ(read(item("img.png")).code(), SECURITY_ERR);
    EXPECT_EQ(presenter->asked.size(), 1u);
}

TEST_F(AssetLibraryTest, WithoutAReasonOrAnAnswerNothingIsStored) {
    // No usage description: refused without a question, and not kept (an update may add one).
    auto presenter = answerWith(2);
    // With no usage description, access is refused without a question and nothing is stored.
    setBundle(Dict{});
    EXPECT_EQ(read(item("pic.jpg")).code(), SECURITY_ERR);
    EXPECT_TRUE(presenter->asked.empty());
    EXPECT_FALSE(stored());
    // A window closed without a button refuses this time and asks again the next.
    setBundle(Dict{{"NSPhotoLibraryUsageDescription", "why"}});
    // Button 0 refuses this request only; nothing is stored, so the next lookup asks again and is
    // granted.
    presenter = answerWith(0);
    EXPECT_EQ(read(item("pic.jpg")).code(), SECURITY_ERR);
    EXPECT_FALSE(stored());
    presenter = answerWith(2);
    EXPECT_EQ(read(item("pic.jpg")).status, OK);
    EXPECT_EQ(presenter->asked.size(), 1u);
}

TEST_F(AssetLibraryTest, LooksItemsUpByIdInsideTheFolderOnly) {
    grant();
    const std::string jpegTail = "ext=JPG";
    // A code of -1 marks an item that must be found with the given content. The table shows
    // several rules. Scheme case and query order do not matter, but the vlmfile host must be
    // lowercase localhost. One level of percent-encoding is decoded, not two. An encoded NUL fails
    // the lookup.
    struct Case {
        std::string url;
        int code; // -1: found
        std::string content;
    } cases[] = {
        {item("pic.jpg"), -1, kJpeg},
        {item("sub/deep.jpg"), -1, "deep"},
        {item("in.jpg"), -1, "deep"},
        {item("sub/../pic.jpg"), -1, kJpeg},
        {item("clip.mp4"), -1, "video stub"},
        {"vlmfile://localhost/assets-library/asset/asset.JPG?id=sub%2Fdeep.jpg&ext=JPG", -1, "deep"},
        {"VLMFILE://localhost/assets-library/asset/asset.JPG?id=pic.jpg&ext=JPG", -1, kJpeg},
        {"ASSETS-LIBRARY://ASSET/asset.JPG?id=pic.jpg&ext=JPG", -1, kJpeg},
        {"assets-library://asset/whatever.PNG?ext=JPG&id=pic.jpg", -1, kJpeg},
        // Outside the folder, plain or encoded, through links, absolute.
        {item("escape.jpg"), NOT_FOUND_ERR, ""},
        {item("out/secret.jpg"), NOT_FOUND_ERR, ""},
        {item("../outside/secret.jpg"), NOT_FOUND_ERR, ""},
        {"assets-library://asset/asset.JPG?id=%2E%2E%2Foutside%2Fsecret.jpg&ext=JPG", NOT_FOUND_ERR, ""},
        {"assets-library://asset/asset.JPG?id=%252E%252E%252Foutside%252Fsecret.jpg", NOT_FOUND_ERR, ""},
        {item((pictures().parent_path() / "outside/secret.jpg").string()), NOT_FOUND_ERR, ""},
        {"assets-library://asset/asset.JPG?id=pic.jpg%00.txt", NOT_FOUND_ERR, ""},
        // Not media, not a regular file, nothing there.
        {item("notes.txt"), NOT_FOUND_ERR, ""},
        {item("fifo.jpg"), NOT_FOUND_ERR, ""},
        {item("dir.jpg"), NOT_FOUND_ERR, ""},
        {item("sub"), NOT_FOUND_ERR, ""},
        {item("missing.jpg"), NOT_FOUND_ERR, ""},
        // Malformed: another host, no id, an empty id, a broken escape, another host of vlmfile.
        {"assets-library://other/asset.JPG?id=pic.jpg&ext=JPG", NOT_FOUND_ERR, ""},
        {"assets-library://asset/asset.JPG?ext=JPG", NOT_FOUND_ERR, ""},
        {"assets-library://asset/asset.JPG?id=&ext=JPG", NOT_FOUND_ERR, ""},
        {"assets-library://asset/asset.JPG?id=%zz", NOT_FOUND_ERR, ""},
        {"assets-library:", NOT_FOUND_ERR, ""},
        {"vlmfile://LOCALHOST/assets-library/asset/asset.JPG?id=pic.jpg", NOT_FOUND_ERR, ""},
    };
    // Found items must answer OK with their bytes; every other case must answer IO_ERROR with the
    // listed code.
    for (const auto& c : cases) {
        auto answer = read(c.url);
        if (c.code < 0) {
            EXPECT_EQ(answer.status, OK) << c.url;
            EXPECT_EQ(textOf(answer), c.content) << c.url;
        } else {
            EXPECT_EQ(answer.status, IO_ERROR) << c.url;
            EXPECT_EQ(answer.code(), c.code) << c.url;
        }
    }
}

TEST_F(AssetLibraryTest, ReadsRangesAndCapsTheSize) {
    grant();
    const std::string pic = item("pic.jpg");
    struct Case {
        std::int64_t start, end;
        // For example, {4, 6} reads bytes 4 and 5. {10, 3} has an end not after the start, so it
        // reads from 10 to the end, 40 bytes. {-5, 3} starts at 0 and reads 3 bytes.
        std::string expected;
    } cases[] = {
        {0, -1, kJpeg},
        {4, 6, kJpeg.substr(4, 2)},
        {10, -1, kJpeg.substr(10)},
        // An end not beyond the start reads everything from the start.
        {10, 10, kJpeg.substr(10)},
        {10, 3, kJpeg.substr(10)},
        {0, 0, kJpeg},
        // A negative start reads from 0; offsets beyond the item deliver what is there.
        {-5, 3, kJpeg.substr(0, 3)},
        {1000000000000000, -1, ""},
        {2, 1000000000000000, kJpeg.substr(2)},
        {INT64_MIN, INT64_MAX, kJpeg},
    };
    for (const auto& c : cases) {
        auto answer = read(pic, c.start, c.end);
        EXPECT_EQ(answer.status, OK) << c.start << " " << c.end;
        EXPECT_EQ(textOf(answer), c.expected) << c.start << " " << c.end;
    }
    // A sparse item over the cap answers NOT_READABLE_ERR instead of allocating it; a slice is fine.
    {
        // ftruncate makes a sparse file one byte over kMaxReadBytes without writing any data.
        int fd = ::open((pictures() / "huge.jpg").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(VLMAssetLibraryFilesystem::kMaxReadBytes + 1)), 0);
        ::close(fd);
    }
    // A full read of the oversized item is refused, while a 16-byte slice of it still reads.
    EXPECT_EQ(read(item("huge.jpg")).code(), NOT_READABLE_ERR);
    EXPECT_EQ(bytesOf(read(item("huge.jpg"), 0, 16)).size(), 16u);
}

TEST_F(AssetLibraryTest, MetadataAndPlatformPaths) {
    grant();
    // UTIME_OMIT leaves the access time alone. The modification time becomes 1700000000.25 s,
    // reported as 1700000000250 ms in lastModifiedDate.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (pictures() / "clip.mp4").c_str(), times, 0), 0);
    auto metadata = call("getFileMetadata", {item("clip.mp4")});
    ASSERT_EQ(metadata.status, OK);
    EXPECT_EQ(metadata["size"].numberOr(-1), 10);
    EXPECT_EQ(metadata["name"], Value("clip.mp4"));
    EXPECT_EQ(metadata["type"], Value("video/mp4"));
    // fullPath carries the extension in upper case, as asset URLs do.
    EXPECT_EQ(metadata["fullPath"], Value("/asset/asset.MP4?id=clip.mp4&ext=MP4"));
    EXPECT_DOUBLE_EQ(metadata["lastModifiedDate"].numberOr(0), 1700000000250.0);
    for (const std::string& missing : {item("missing.jpg"), item("escape.jpg"), item("notes.txt")}) {
        auto answer = call("getFileMetadata", {missing});
        EXPECT_EQ(answer.status, IO_ERROR) << missing;
        EXPECT_EQ(answer.code(), NOT_FOUND_ERR) << missing;
    }
    // The item's real file, for the plugins that need a path (media); none for what is not an item.
    EXPECT_EQ(call("_getLocalFilesystemPath", {item("in.jpg")}).message,
              Value((pictures() / "sub/deep.jpg").string()));
    EXPECT_EQ(call("_getLocalFilesystemPath", {item("escape.jpg")}).message,
              Value("Cannot resolve URL to a file"));
}

// Without a stored grant the path lookup fails at once, and no question is shown.
TEST_F(AssetLibraryTest, PlatformPathsNeverAsk) {
    auto presenter = answerWith(2);
    EXPECT_EQ(call("_getLocalFilesystemPath", {item("pic.jpg")}).status, ERROR);
    EXPECT_TRUE(presenter->asked.empty());
}

TEST_F(AssetLibraryTest, EntriesAndRefusals) {
    grant();
    auto root = call("requestFileSystem", {2, 0});
    EXPECT_EQ(root["name"], Value("assets-library"));
    EXPECT_EQ(root["root"].find("nativeURL")->asString(), "assets-library://");

    // Whether or not the item exists, its URL resolves to an entry whose name keeps the query.
    for (const std::string& url :
         {std::string("assets-library://asset/asset.JPG?id=ABC&ext=JPG"),
          std::string("vlmfile://localhost/assets-library/asset/asset.JPG?id=ABC&ext=JPG")}) {
        // Both URL forms resolve to the same entry, even though no item "ABC" exists.
        auto entry = call("resolveLocalFileSystemURI", {url});
        ASSERT_EQ(entry.status, OK) << url;
        EXPECT_EQ(entry["name"], Value("asset.JPG?id=ABC&ext=JPG"));
        EXPECT_EQ(entry["fullPath"], Value("/asset/asset.JPG?id=ABC&ext=JPG"));
        EXPECT_EQ(entry["filesystemName"], Value("assets-library"));
        EXPECT_EQ(entry["isFile"], Value(true));
        EXPECT_EQ(entry["nativeURL"], Value("assets-library://asset/asset.JPG?id=ABC&ext=JPG"));
    }

    const std::string pic = item("pic.jpg");
    struct Case {
        const char* action;
        Array arguments;
        int status;
        // message is the error text for the MALFORMED_URL rows and the error code for the IO_ERROR
        // rows.
        Value message;
    } cases[] = {
        {"getFile",
         {pic, "x", Dict{{"create", true}}},
         MALFORMED_URL,
         Value("getFile not supported for assets-library URLs.")},
        {"getDirectory", {pic, "x"}, MALFORMED_URL, Value("getFile not supported for assets-library URLs.")},
        {"readEntries", {pic}, MALFORMED_URL, Value("readEntries not supported for assets-library URLs.")},
        {"removeRecursively",
         {pic},
         MALFORMED_URL,
         Value("removeRecursively not supported for assets-library URLs.")},
        {"remove", {pic}, IO_ERROR, Value(INVALID_MODIFICATION_ERR)},
        {"truncate", {pic, 0}, IO_ERROR, Value(NO_MODIFICATION_ALLOWED_ERR)},
        {"write", {pic, "x", 0}, IO_ERROR, Value(NO_MODIFICATION_ALLOWED_ERR)},
        {"getParent", {pic}, IO_ERROR, Value(NOT_READABLE_ERR)},
        {"setMetadata", {pic, Dict{{"com.apple.MobileBackup", 1}}}, ERROR, Value()},
        {"copyTo",
         {"vlmfile://localhost/persistent/", "vlmfile://localhost/assets-library/asset/", "x.jpg"},
         IO_ERROR,
         Value(INVALID_MODIFICATION_ERR)},
    };
    // Gives the copyTo row a real local source, so its refusal comes from the library destination.
    writeFile(documents() / "x.jpg", "local");
    for (const auto& c : cases) {
        auto answer = call(c.action, c.arguments);
        EXPECT_EQ(answer.status, c.status) << c.action;
        EXPECT_EQ(answer.message, c.message) << c.action;
    }
    // After all the refusals, the item is unchanged and nothing named x was created in the
    // library.
    EXPECT_EQ(readFile(pictures() / "pic.jpg"), kJpeg);
    EXPECT_FALSE(fs::exists(pictures() / "x"));
}

TEST_F(AssetLibraryTest, CopiesAndMovesOutOfTheLibraryLeaveTheItem) {
    grant();
    auto copied = call("copyTo", {item("pic.jpg"), "vlmfile://localhost/persistent/", "copy.jpg"});
    ASSERT_EQ(copied.status, OK);
    EXPECT_EQ(copied["fullPath"], Value("/copy.jpg"));
    EXPECT_EQ(copied["isFile"], Value(true));
    // A move out of the library copies the item, and the source stays in Pictures, as the check
    // below shows.
    auto moved = call("moveTo", {item("img.png"), "vlmfile://localhost/persistent/", "moved.png"});
    ASSERT_EQ(moved.status, OK);
    EXPECT_EQ(readFile(documents() / "copy.jpg"), kJpeg);
    EXPECT_EQ(readFile(documents() / "moved.png"), kPng);
    EXPECT_EQ(readFile(pictures() / "img.png"), kPng);
    // An item reached through a link out of the folder is NOT_FOUND_ERR, and nothing is written.
    EXPECT_EQ(call("copyTo", {item("escape.jpg"), "vlmfile://localhost/persistent/", "s.jpg"}).code(),
              NOT_FOUND_ERR);
    EXPECT_FALSE(fs::exists(documents() / "s.jpg"));
}

TEST_F(AssetLibraryTest, ServesItemsAsVlmfileURLs) {
    grant();
    ASSERT_EQ(call("requestAllFileSystems", {}).status, OK);
    // The test expects startLoading to deliver its response before returning, since response is
    // checked right after the call.
    auto load = [](const std::string& url) {
        std::optional<VLMFilesystemURLResponse> response;
        VLMFilesystemURLProtocol::startLoading(url, std::nullopt,
                                               [&](VLMFilesystemURLResponse r) { response = std::move(r); });
        EXPECT_TRUE(response) << url;
        return response.value_or(VLMFilesystemURLResponse{});
    };
    auto ok = load("vlmfile://localhost/assets-library/asset/asset.PNG?id=img.png&ext=PNG");
    EXPECT_EQ(ok.statusCode, 200);
    EXPECT_EQ(ok.mimeType, "image/png");
    EXPECT_EQ(std::string(ok.body.begin(), ok.body.end()), kPng);
    // Items outside the folder, and non-media files, load as 404.
    EXPECT_EQ(load("vlmfile://localhost/assets-library/asset/asset.JPG?id=escape.jpg&ext=JPG").statusCode,
              404);
    EXPECT_EQ(load("vlmfile://localhost/assets-library/asset/asset.JPG?id=notes.txt").statusCode, 404);
}

TEST_F(AssetLibraryTest, ItemURLsCarryTheirPath) {
    // Paths with spaces, non-ASCII letters and the characters #?&=+% must round-trip through the
    // URL's id. The URL must contain no raw space.
    for (const std::string path : {"pic.jpg", "sub dir/ünï#?&=+%.JPEG", "a/b/c.mov"}) {
        std::string url = VLMAssetLibraryFilesystem::assetURLForLibraryPath(path);
        EXPECT_EQ(VLMAssetLibraryFilesystem::idOfAssetURL(url), path) << url;
        EXPECT_EQ(url.find(' '), std::string::npos);
    }
    EXPECT_EQ(VLMAssetLibraryFilesystem::assetURLForLibraryPath("sub/pic.jpg"),
              "assets-library://asset/asset.JPG?id=sub/pic.jpg&ext=JPG");
}

TEST(UserDirectories, PicturesFolderIsAFolderOtherThanHome) {
    TemporaryDirectory temp;
    fs::path home = temp.path() / "home";
    fs::create_directories(home / "Pictures");
    fs::create_directories(home / "Bilder");
    fs::create_directory_symlink(home, temp.path() / "alias");
    std::string h = home.string();
    // A configured folder that exists wins even when home/Pictures also exists; with no configured
    // folder, home/Pictures is used.
    EXPECT_EQ(picturesFolderFrom((home / "Bilder").c_str(), h.c_str()), home / "Bilder");
    EXPECT_EQ(picturesFolderFrom(nullptr, h.c_str()), home / "Pictures");
    EXPECT_FALSE(picturesFolderFrom((home / "missing").c_str(), h.c_str()));
    // A disabled folder points at home: no library, however home is spelled.
    EXPECT_FALSE(picturesFolderFrom(h.c_str(), h.c_str()));
    // A trailing slash and a symlinked spelling of home still count as home.
    EXPECT_FALSE(picturesFolderFrom((h + "/").c_str(), h.c_str()));
    EXPECT_FALSE(picturesFolderFrom((temp.path() / "alias").c_str(), h.c_str()));
    // A relative configured path gives no folder, and so does a null setting once home/Pictures is
    // removed.
    EXPECT_FALSE(picturesFolderFrom("relative", h.c_str()));
    fs::remove(home / "Pictures");
    EXPECT_FALSE(picturesFolderFrom(nullptr, h.c_str()));
}

} // namespace
} // namespace tessarin::testing
