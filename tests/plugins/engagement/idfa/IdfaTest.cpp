/*
 * Tests the advertising-identifier plugin against a scripted dialog presenter, a keychain store
 * and per-app containers, all under one temporary root. SetUp installs these process-wide hooks
 * and TearDown removes them again. useApp points the container at another directory and builds a
 * fresh host with the plugin, while the keychain root stays where it is. The test checks three
 * things: the identifier reads as zeros until permission is granted, the answer is remembered
 * without a second prompt, and a refusal in another app does not change the first app's
 * identifier.
 */
#include "platform/AdvertisingIdentifier.h"
#include "platform/AppContainer.h"
#include "platform/Keychain.h"
#include "plugins/engagement/idfa/IdfaPlugin.h"
#include "tests/plugins/interface/dialogs/ScriptedDialogPresenter.h"
#include "tests/plugins/storage/PluginAnswers.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

namespace tessarin::testing {
namespace {

namespace fs = std::filesystem;

class IdfaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keying the directory on the process id keeps parallel test processes apart, and
        // remove_all clears anything left by an earlier run with the same pid.
        root_ = fs::temp_directory_path() / ("idfa-test-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        // The keychain lives beside the app containers, not inside them, so what is stored there
        // survives useApp switching the container to another directory.
        Keychain::setStoreRoot(root_ / "keychain");
        useApp("first");
        presenter_ = std::make_shared<ScriptedDialogPresenter>();
        DialogPresenter::install(presenter_);
        // The display name and usage description given here are the texts the permission dialog is
        // expected to be built from.
        Bundle::setMainBundle(
            Bundle(root_ / "Maps.app", dict({{"CFBundleDisplayName", "Maps"},
                                             {"NSUserTrackingUsageDescription", "For ads you like."}})));
    }
    void TearDown() override {
        DialogPresenter::install(nullptr);
        Bundle::setMainBundle(Bundle());
        Keychain::setStoreRoot({});
        fs::remove_all(root_);
    }
    // Each call replaces host_, dropping the previous host and its plugin, so the new plugin
    // starts from nothing but what is on disk under the new container.
    void useApp(const std::string& name) {
        AppContainer::setRoot(root_ / name);
        host_ = TestHost::make();
        host_->addPlugin<IdfaPlugin>("Idfa", "IdfaPlugin");
    }
    // On a failed call the EXPECT records the failure and an empty Dict comes back, so the
    // caller's comparisons fail instead of dereferencing nothing.
    Dict info() {
        auto answer = call(*host_, "Idfa", "getInfo");
        EXPECT_TRUE(answer && answer->status == OK);
        return answer ? answer->message.asDict() : Dict{};
    }

    fs::path root_;
    std::shared_ptr<ScriptedDialogPresenter> presenter_;
    std::shared_ptr<TestHost> host_;
};

TEST_F(IdfaTest, ZerosUntilAuthorisedThenOneIdentifierForEveryApplication) {
    EXPECT_EQ(info(), dict({{"idfa", AdvertisingIdentifier::kZeros},
                            {"trackingLimited", true},
                            {"trackingPermission", 0}}));

    // The question is asked once; the answer is a number.
    sendCommand(*host_, "ask", "Idfa", "requestPermission");
    // The request is asynchronous: the loop runs until the presenter shows a dialog, with 5 as the
    // limit, and the ASSERT below stops the test if none appeared.
    runloop::runUntil([&] { return presenter_->showing() != nullptr; }, 5);
    ASSERT_NE(presenter_->showing(), nullptr);
    EXPECT_EQ(presenter_->showing()->message, "For ads you like.");
    EXPECT_EQ(presenter_->showing()->title,
              "Allow \"Maps\" to track your activity across other companies' apps and websites?");
    // The test expects button 2 to grant: the answer becomes 3 and tracking is no longer limited.
    presenter_->press(2);
    runloop::runUntil([&] { return !answersTo(*host_, "ask").empty(); }, 5);
    ASSERT_EQ(answersTo(*host_, "ask").size(), 1u);
    EXPECT_EQ(answersTo(*host_, "ask")[0].message, Value(3));

    Dict authorised = info();
    std::string identifier = authorised.at("idfa").asString();
    // Uppercase UUID of version 4: the third group starts with 4 and the fourth with one of 8, 9,
    // A or B.
    EXPECT_TRUE(std::regex_match(
        identifier, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
    EXPECT_EQ(authorised.at("trackingLimited"), Value(false));
    EXPECT_EQ(authorised.at("trackingPermission"), Value(3));
    auto again = call(*host_, "Idfa", "requestPermission");
    EXPECT_EQ(again->message, Value(3)); // answered without a second question
    EXPECT_TRUE(presenter_->queue.empty());

    // Another application of the same user: its own choice, the same identifier once it is allowed.
    useApp("second");
    sendCommand(*host_, "deny", "Idfa", "requestPermission");
    runloop::runUntil([&] { return presenter_->showing() != nullptr; }, 5);
    // Button 1 refuses here, so this app answers 2 and keeps the zero identifier.
    presenter_->press(1);
    runloop::runUntil([&] { return !answersTo(*host_, "deny").empty(); }, 5);
    EXPECT_EQ(answersTo(*host_, "deny")[0].message, Value(2));
    EXPECT_EQ(info(), dict({{"idfa", AdvertisingIdentifier::kZeros},
                            {"trackingLimited", true},
                            {"trackingPermission", 2}}));
    // A new host over the first container must still return the saved identifier, which shows it
    // was kept rather than generated again per host.
    useApp("first");
    EXPECT_EQ(info().at("idfa").asString(), identifier);
}

} // namespace
} // namespace tessarin::testing
