/*
 * Tests the store-review plugins against a loopback HTTP server that stands in for the store's
 * lookup service, a recording URL opener and a scripted dialog presenter. StoreLinks and
 * readLookupAnswer are checked directly. The fixture then builds a host whose preferences point
 * the web host and the lookup URL at those fakes, and registers LaunchReview, VLMAppRate and
 * VLMMarket. Commands go through the host and the run loop, so answers arrive asynchronously and
 * are awaited by callback id.
 */
#include "platform/AppContainer.h"
#include "plugins/engagement/review/LaunchReview.h"
#include "plugins/engagement/review/StoreLinks.h"
#include "plugins/engagement/review/VLMAppRate.h"
#include "tests/plugins/engagement/RecordingUrlOpener.h"
#include "tests/plugins/interface/dialogs/ScriptedDialogPresenter.h"
#include "tests/plugins/storage/PluginAnswers.h"
#include "tests/support/LoopbackHttpServer.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>

namespace tessarin::testing {
namespace {

namespace fs = std::filesystem;

// Every well-formed answer that has no usable trackId is expected to give this message.
const std::string kNotFound = "The application could not be found on the App Store.";
// Prefix of the review page under the AppStoreWebHost that the fixture sets; the tests append an
// id and the write-review query.
const std::string kReviewPage = "https://store.example/xy/app/foo/id";

// Without preferences, StoreLinks builds every link on the default store hosts over https, and the
// write-review link keeps the path segments shown.
TEST(StoreIdLookup, GoesOverHttpsAndKeepsTheStoresPaths) {
    StoreLinks links;
    EXPECT_EQ(links.lookup("com.example.maps"), "https://itunes.apple.com/lookup?bundleId=com.example.maps");
    EXPECT_EQ(links.writeReviewPage("123"), "https://apps.apple.com/xy/app/foo/id123?action=write-review");
    EXPECT_EQ(links.appPage("id123"), "https://apps.apple.com/app/id123");
}

// Each case gives whether the server answered, its status and its body, together with the expected
// id or error text.
TEST(StoreIdLookup, ReadsTheLastResultAndAnswersEveryOtherShapeWithAText) {
    struct Case {
        bool answered;
        int status;
        std::string body;
        std::optional<std::string> storeId;
        std::string error;
    };
    const std::string unknown = "An unknown server error occurred";
    for (const Case& c : std::vector<Case>{
             {true, 200, R"({"results":[{"bundleId":"a","trackId":1},{"bundleId":"b","trackId":123}]})",
              "123", ""},
             {true, 200, R"({"results":[{"bundleId":"b","trackId":"987"}]})", "987", ""},
             {true, 200, R"({"results":[{"bundleId":"a","trackId":1},{"trackId":2}]})", std::nullopt,
              kNotFound},
             {true, 200, R"({"results":[{"bundleId":"a"}]})", std::nullopt, kNotFound},
             {true, 200, R"({"results":[{"bundleId":"a","trackId":[1]}]})", std::nullopt, kNotFound},
             {true, 200, R"({"results":[]})", std::nullopt, kNotFound},
             {true, 200, R"({"results":{"bundleId":"a"}})", std::nullopt, kNotFound},
             {true, 200, R"([{"results":[]}])", std::nullopt, kNotFound},
             {true, 200, R"("text")", std::nullopt, kNotFound},
             {true, 200, R"({"results":[7]})", std::nullopt, kNotFound},
             {true, 404, "", std::nullopt, "The server returned a 404 error"},
             {true, 503, "", std::nullopt, "The server returned a 503 error"},
             {true, 302, "", std::nullopt, unknown},
             {false, 0, "", std::nullopt, unknown},
         }) {
        // Only the last entry of results decides. It needs a bundleId, which need not match the
        // app's, and a trackId that is a number or a numeric string. An array trackId, an empty or
        // non-array results, and a non-object body all give kNotFound. A 302 or no answer at all
        // gives the generic text.
        StoreIdLookup outcome = readLookupAnswer(c.answered, c.status, c.body);
        EXPECT_EQ(outcome.storeId, c.storeId) << c.body;
        // The error is compared only on failure, so a success makes no claim about the error
        // field.
        if (!c.storeId) {
            EXPECT_EQ(outcome.error, c.error) << c.body;
        }
    }
    // Both a truncated document and the second malformed body must fail with the format error.
    // Only the error's prefix is compared (rfind at 0), so any detail after it is allowed.
    for (const std::string& broken : {std::string("{\"results\":"), std::string("{\"a\":\"\xff\xfe\"}")}) {
        StoreIdLookup outcome = readLookupAnswer(true, 200, broken);
        EXPECT_FALSE(outcome.storeId);
        EXPECT_EQ(outcome.error.rfind("The data couldn't be read because it isn't in the correct format.", 0),
                  0u)
            << outcome.error;
    }
}

class ReviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid in the directory name keeps separate test processes apart. Removing the
        // directory first drops anything left from an earlier run with the same pid.
        root_ = fs::temp_directory_path() / ("review-test-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        AppContainer::setRoot(root_);
        opener_ = std::make_shared<RecordingUrlOpener>();
        UrlOpener::install(opener_);
        presenter_ = std::make_shared<ScriptedDialogPresenter>();
        DialogPresenter::install(presenter_);
        // By default the lookup answers with trackId 555 for the bundle id the host uses; a test
        // can replace this through setLookup.
        lookup_ = [](const LoopbackRequest&) {
            return LoopbackReply::with(200, R"({"results":[{"bundleId":"com.example.maps","trackId":555}]})");
        };
        // The handler runs on the server's thread. It copies lookup_ under the mutex and calls the
        // copy only after unlocking, so a slow reply function never holds the lock and never keeps
        // setLookup waiting.
        server_.on("/lookup", [this](const LoopbackRequest& request) {
            std::unique_lock lock(lookupMutex_);
            auto reply = lookup_;
            lock.unlock();
            return reply(request);
        });
    }
    void TearDown() override {
        // The host is released first, while the opener and presenter it may still call remain
        // installed; the directory is removed last.
        host_.reset();
        DialogPresenter::install(nullptr);
        UrlOpener::install(nullptr);
        fs::remove_all(root_);
    }
    void makeHost() {
        // The bundle's dictionary supplies the identifier that is looked up, the display name and
        // the version that AppRate reports.
        host_ =
            TestHost::make(false, Bundle(root_ / "Maps.app", dict({{"CFBundleIdentifier", "com.example.maps"},
                                                                   {"CFBundleDisplayName", "Maps"},
                                                                   {"CFBundleShortVersionString", "3.1"}})));
        // These settings send both the review pages and the lookup to test values, so lookups hit
        // only the loopback server.
        host_->preferences.setVelmoraSetting(Value("store.example"), "AppStoreWebHost");
        host_->preferences.setVelmoraSetting(Value(server_.origin() + "/lookup"), "AppStoreLookupUrl");
        host_->addPlugin<LaunchReview>("LaunchReview", "LaunchReview");
        host_->addPlugin<VLMAppRate>("AppRate", "VLMAppRate");
        host_->addPlugin<VLMMarket>("Market", "VLMMarket");
    }
    // Runs the loop for up to 10 seconds until at least count answers exist for the callback id,
    // then returns all of them. After a timeout it returns whatever has arrived, so callers check
    // the size themselves.
    std::vector<Answer> waitForAnswers(const std::string& callbackId, std::size_t count) {
        runloop::runUntil([&] { return answersTo(*host_, callbackId).size() >= count; }, 10);
        return answersTo(*host_, callbackId);
    }

    fs::path root_;
    LoopbackHttpServer server_;
    // The server's thread reads it; the test changes it between requests.
    void setLookup(std::function<LoopbackReply(const LoopbackRequest&)> reply) {
        std::lock_guard lock(lookupMutex_);
        lookup_ = std::move(reply);
    }

    std::mutex lookupMutex_;
    std::function<LoopbackReply(const LoopbackRequest&)> lookup_;
    std::shared_ptr<RecordingUrlOpener> opener_;
    std::shared_ptr<ScriptedDialogPresenter> presenter_;
    std::shared_ptr<TestHost> host_;
};

TEST_F(ReviewTest, LaunchOpensTheWriteReviewPageLookingTheIdUpOffTheMainThread) {
    // With a 404 for the start-up lookup, no id is known yet, so the explicit-id path and the
    // failure answers can be checked first.
    setLookup([](const LoopbackRequest&) { return LoopbackReply::with(404, ""); });
    makeHost();
    // Creating the plugin instance starts its lookup. Its failure gives no answer, so the test
    // waits only until the request reaches the server.
    host_->getCommandInstance("LaunchReview"); // the start-up lookup fails silently
    runloop::runUntil([&] { return server_.requests().size() == 1; }, 5);
    EXPECT_EQ(server_.requests().at(0).query, "bundleId=com.example.maps");

    // An explicit id skips the lookup and opens the write-review page at once with status OK.
    auto given = call(*host_, "LaunchReview", "launch", {Value("123")});
    EXPECT_EQ(given->status, OK);
    EXPECT_EQ(opener_->openedURLs().back(), kReviewPage + "123?action=write-review");

    struct Case {
        std::function<LoopbackReply(const LoopbackRequest&)> reply;
        int status;
        Value message;
    };
    // 10 << 20 gives 10,485,760 spaces; this oversized body is expected to produce the generic
    // unknown-server-error text.
    std::string huge(10 << 20, ' ');
    for (const Case& c : std::vector<Case>{
             {[](const LoopbackRequest&) { return LoopbackReply::with(404, ""); }, ERROR,
              Value("The server returned a 404 error")},
             {[](const LoopbackRequest&) {
                  return LoopbackReply::with(200, R"({"results":[{"trackId":1}]})");
              },
              ERROR, Value(kNotFound)},
             {[&](const LoopbackRequest&) { return LoopbackReply::with(200, huge); }, ERROR,
              Value("An unknown server error occurred")},
             {[](const LoopbackRequest&) {
                  // The last case succeeds after half a second, which gives the posted check time
                  // to run before the answer comes. A bundleId other than the app's is still
                  // accepted, and 555 becomes the known id.
                  LoopbackReply reply =
                      LoopbackReply::with(200, R"({"results":[{"bundleId":"b","trackId":555}]})");
                  reply.delaySeconds = 0.5;
                  return reply;
              },
              OK, Value()},
         }) {
        setLookup(c.reply);
        // Each case sends a lookup request, so the request count gives every iteration a distinct
        // callback id.
        std::string id = "launch" + std::to_string(server_.requests().size());
        sendCommand(*host_, id, "LaunchReview", "launch", {Value()});
        // The window stays responsive while the lookup runs.
        bool ranMeanwhile = false;
        // The posted closure runs on the main run loop. If it finds no answer yet, the launch
        // command did not block that loop while it waited for the server.
        runloop::post([&] { ranMeanwhile = answersTo(*host_, id).empty(); });
        auto answers = waitForAnswers(id, 1);
        EXPECT_TRUE(ranMeanwhile);
        ASSERT_EQ(answers.size(), 1u) << json::toJson(c.message);
        EXPECT_EQ(answers[0].status, c.status);
        EXPECT_EQ(answers[0].message, c.message);
    }
    // Only the delayed success opened a page, using the id from its answer.
    EXPECT_EQ(opener_->openedURLs().back(), kReviewPage + "555?action=write-review");
    // Found once, the id is not looked up again.
    std::size_t lookups = server_.requests().size();
    EXPECT_EQ(call(*host_, "LaunchReview", "launch", {Value()})->status, OK);
    EXPECT_EQ(server_.requests().size(), lookups);
}

TEST_F(ReviewTest, RatingTellsShownAndDismissedAndAStarOpensTheReviewPage) {
    makeHost();
    sendCommand(*host_, "rate", "LaunchReview", "rating");
    // The rating command answers twice while it keeps its callback: first "requested", then
    // "shown" once the dialog is up.
    auto answers = waitForAnswers("rate", 2);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].message, Value("requested"));
    EXPECT_EQ(answers[1].message, Value("shown"));
    EXPECT_TRUE(answers[0].keepCallback && answers[1].keepCallback);
    ASSERT_NE(presenter_->showing(), nullptr);
    EXPECT_EQ(presenter_->showing()->buttonLabels.back(), "Not Now");
    // The dialog has six buttons, with "Not Now" last. Pressing 4 ends the command with
    // "dismissed" and opens the review page for the id from the default lookup reply, 555.
    EXPECT_EQ(presenter_->showing()->buttonLabels.size(), 6u);
    presenter_->press(4);
    answers = waitForAnswers("rate", 3);
    EXPECT_EQ(answers.back().message, Value("dismissed"));
    EXPECT_FALSE(answers.back().keepCallback);
    runloop::runUntil([&] { return !opener_->openedURLs().empty(); }, 5);
    EXPECT_EQ(opener_->openedURLs(), std::vector<std::string>{kReviewPage + "555?action=write-review"});

    // "Not Now" and a closed window open nothing; the fourth request within a year shows no prompt.
    for (int press : {6, 0}) {
        std::string id = "rate" + std::to_string(press);
        sendCommand(*host_, id, "LaunchReview", "rating");
        waitForAnswers(id, 2);
        presenter_->press(press);
        EXPECT_EQ(waitForAnswers(id, 3).back().message, Value("dismissed"));
    }
    sendCommand(*host_, "fourth", "LaunchReview", "rating");
    waitForAnswers("fourth", 1);
    // A condition that is never true simply runs the loop for 0.2 seconds, long enough for a
    // prompt that should not appear to show up.
    runloop::runUntil([] { return false; }, 0.2);
    EXPECT_EQ(answersTo(*host_, "fourth").size(), 1u);
    EXPECT_EQ(answersTo(*host_, "fourth")[0].message, Value("requested"));
    // An empty presenter queue means no dialog was put up for the fourth request, although it
    // still answered "requested".
    EXPECT_TRUE(presenter_->queue.empty());
    EXPECT_EQ(opener_->openedURLs().size(), 1u);
}

TEST_F(ReviewTest, AppRateAndMarketReadTheBundleAndOpenPagesOnTheMainThread) {
    makeHost();
    EXPECT_EQ(call(*host_, "AppRate", "getAppVersion")->message, Value("3.1"));
    EXPECT_EQ(call(*host_, "AppRate", "getAppTitle")->message, Value("Maps"));

    // A missing, null, array or empty id gives this error. A string or a number is accepted and
    // placed in the URL as it stands, so 77 opens .../app/77 without an "id" prefix.
    const Value invalid("Invalid application id: null was found");
    struct Case {
        Array arguments;
        Value message;
    };
    for (const Case& c : std::vector<Case>{{{}, invalid},
                                           {{Value()}, invalid},
                                           {{Value(Array{})}, invalid},
                                           {{Value("")}, invalid},
                                           {{Value("id42")}, Value()},
                                           {{Value(77)}, Value()}}) {
        auto answer = call(*host_, "Market", "open", c.arguments);
        EXPECT_EQ(answer->status, c.message.isNull() ? OK : ERROR);
        EXPECT_EQ(answer->message, c.message);
    }
    // With false, launchiOSReview opens the app page with "id" prefixed to the value, and a
    // dictionary id gives an empty one, so the fourth URL ends in /app/id.
    sendCommand(*host_, "page", "AppRate", "launchiOSReview", {Value("555"), Value(false)});
    sendCommand(*host_, "junk", "AppRate", "launchiOSReview", {Value(dict({{"a", 1}})), Value("x")});
    runloop::runUntil([&] { return opener_->openedURLs().size() == 4; }, 5);
    EXPECT_EQ(opener_->openedURLs(),
              (std::vector<std::string>{"https://store.example/app/id42", "https://store.example/app/77",
                                        "https://store.example/app/id555", "https://store.example/app/id"}));
    // The recording opener notes the thread of each call, and all four opens must come from the
    // main thread.
    EXPECT_EQ(opener_->onMainThread, std::vector<bool>(4, true));
    // With true, launchiOSReview shows the rating prompt instead of opening a page.
    sendCommand(*host_, "prompt", "AppRate", "launchiOSReview", {Value("555"), Value(true)});
    runloop::runUntil([&] { return presenter_->showing() != nullptr; }, 5);
    EXPECT_NE(presenter_->showing(), nullptr);
    // launchiOSReview sends no answer, whether it opens a page or shows the prompt.
    EXPECT_TRUE(answersTo(*host_, "page").empty() && answersTo(*host_, "prompt").empty());
}

} // namespace
} // namespace tessarin::testing
