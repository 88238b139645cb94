// A file system that answers after its operation returned, from a thread of its own (as the photo
// library does once the user answered): every caller of its reads must take the answer whenever it
// comes. Run under the thread sanitizer too.

#include "platform/RunLoop.h"
#include "plugins/storage/file/VLMFile.h"
#include "plugins/storage/file/VLMFilesystemURLProtocol.h"
#include "tests/plugins/storage/file/FileTestSupport.h"
#include "values/Base64.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace tessarin::testing {
namespace {
namespace fs = std::filesystem;

// Content every successful read from the file system below returns.
const std::string kContent = "answered later";

// Acts as an "assets-library" file system whose synchronous operations return empty results. Only
// reads and metadata answer, each from a new thread 20 ms after the call returned.
class LaterFileSystem : public VLMFileSystem {
public:
    LaterFileSystem()
        : VLMFileSystem("assets-library") {}
    // Joins every answer thread under the lock. A thread that is itself running this destructor is
    // detached instead, since a thread cannot join itself.
    ~LaterFileSystem() override {
        std::lock_guard lock(lock_);
        // The last completion may hold the plugin, and so this file system, on one of these threads.
        for (auto& thread : threads_)
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
    }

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
    // Answers 20 ms after returning; the URL's full path "/missing" answers NOT_FOUND_ERR.
    void readFileAtURL(const VLMFilesystemURL& url, std::int64_t, std::int64_t,
                       const ReadCallback& callback) override {
        // The decision is taken before returning and captured by value, because the answer runs
        // after `readFileAtURL` has returned and must not touch `url`.
        bool missing = url.fullPath() == "/missing";
        later([callback, missing] {
            if (missing) return callback(std::nullopt, std::string(), NOT_FOUND_ERR);
            callback(Bytes(kContent.begin(), kContent.end()), "text/plain", NO_ERROR);
        });
    }
    void getFileMetadataForURL(const VLMFilesystemURL& url, const ResultCallback& callback) override {
        // Copies the full path for the same reason; a URL without one answers with an empty
        // string.
        std::string fullPath = url.fullPath().value_or("");
        later([callback, fullPath] {
            callback(VLMPluginResult::resultWithStatusMessageAsDictionary(OK, Dict{{"fullPath", fullPath}}));
        });
    }
    std::optional<Dict> makeEntryForLocalURL(const VLMFilesystemURL&) override { return std::nullopt; }
    Dict makeEntryForPath(const std::string&, bool) override { return {}; }

private:
    void later(std::function<void()> answer) {
        // Under the lock so that adding a thread and the destructor's joins do not overlap.
        std::lock_guard lock(lock_);
        threads_.emplace_back([answer = std::move(answer)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            answer();
        });
    }
    std::mutex lock_;
    std::vector<std::thread> threads_;
};

class LaterAnswersTest : public FilePluginFixture {
protected:
    void SetUp() override {
        FilePluginFixture::SetUp();
        // Installed after the base `SetUp`, and cleared only after the base `TearDown` has
        // released the host and drained pending work.
        VLMFile::setAssetsLibraryFactory([] { return std::make_shared<LaterFileSystem>(); });
    }
    void TearDown() override {
        FilePluginFixture::TearDown();
        VLMFile::setAssetsLibraryFactory(nullptr);
    }
    static constexpr const char* kItem = "vlmfile://localhost/assets-library/item.txt";
    static constexpr const char* kMissing = "vlmfile://localhost/assets-library/missing";
};

TEST_F(LaterAnswersTest, PluginReadsTakeTheLaterAnswer) {
    // All seven commands are sent before any answer, so the delayed reads overlap; `callTogether`
    // returns answers in send order. Both reads of the missing path answer with IO_ERROR status
    // and NOT_FOUND_ERR as code. The metadata's full path is the one taken from the URL.
    auto answers = callTogether({{"readAsText", {kItem, "UTF-8", 0, -1}},
                                 {"readAsArrayBuffer", {kItem, 0, -1}},
                                 {"readAsBinaryString", {kItem, 0, -1}},
                                 {"readAsDataURL", {kItem, 0, -1}},
                                 {"readAsArrayBuffer", {kMissing, 0, -1}},
                                 {"readAsDataURL", {kMissing, 0, -1}},
                                 {"getFileMetadata", {kItem}}});
    EXPECT_EQ(answers[0].message, Value(kContent));
    // The array-buffer answer carries its bytes base64-encoded under "data".
    const Value* data = answers[1].message.find("data");
    ASSERT_TRUE(data);
    EXPECT_EQ(base64::decode(data->asString()), Bytes(kContent.begin(), kContent.end()));
    EXPECT_EQ(answers[2].message, Value(kContent));
    EXPECT_EQ(answers[3].message,
              Value("data:text/plain;base64," + base64::encode(Bytes(kContent.begin(), kContent.end()))));
    for (int i : {4, 5}) {
        EXPECT_EQ(answers[i].status, IO_ERROR);
        EXPECT_EQ(answers[i].code(), NOT_FOUND_ERR);
    }
    EXPECT_EQ(answers[6]["fullPath"], Value("/item.txt"));
}

TEST_F(LaterAnswersTest, CopiesIntoALocalFileSystemWaitForTheBytes) {
    // Copy and move from the late-answering source into persistent storage. The files must hold
    // the content afterwards, so each write waited for the bytes. The failed copy must answer
    // NOT_FOUND_ERR and leave no file.
    auto answers = callTogether({{"copyTo", {kItem, "vlmfile://localhost/persistent/", "copy.txt"}},
                                 {"moveTo", {kItem, "vlmfile://localhost/persistent/", "moved.txt"}},
                                 {"copyTo", {kMissing, "vlmfile://localhost/persistent/", "none.txt"}}});
    EXPECT_EQ(answers[0]["fullPath"], Value("/copy.txt"));
    EXPECT_EQ(answers[1]["fullPath"], Value("/moved.txt"));
    EXPECT_EQ(readFile(documents() / "copy.txt"), kContent);
    EXPECT_EQ(readFile(documents() / "moved.txt"), kContent);
    EXPECT_EQ(answers[2].code(), NOT_FOUND_ERR);
    EXPECT_FALSE(fs::exists(documents() / "none.txt"));
}

TEST_F(LaterAnswersTest, TheUrlHandlerAnswersWhenTheBytesCome) {
    ASSERT_EQ(call("requestAllFileSystems", {}).status, OK);
    // As the web view's handler does, the answer is handed to the main thread.
    std::vector<VLMFilesystemURLResponse> responses;
    for (const char* url : {kItem, kMissing})
        VLMFilesystemURLProtocol::startLoading(url, std::nullopt, [&](VLMFilesystemURLResponse r) {
            runloop::post([&, r = std::move(r)]() mutable { responses.push_back(std::move(r)); });
        });
    ASSERT_TRUE(runloop::runUntil([&] { return responses.size() == 2; }, 10));
    // The two answers can arrive in either order; sorting by status puts 200 before 404.
    std::sort(responses.begin(), responses.end(),
              [](auto& a, auto& b) { return a.statusCode < b.statusCode; });
    EXPECT_EQ(responses[0].statusCode, 200);
    EXPECT_EQ(std::string(responses[0].body.begin(), responses[0].body.end()), kContent);
    EXPECT_EQ(responses[1].statusCode, 404);
}

} // namespace
} // namespace tessarin::testing
