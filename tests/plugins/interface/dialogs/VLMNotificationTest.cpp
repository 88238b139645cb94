/*
 * Drives the notification plugin through a test host whose dialog presenter and sound player are
 * the scripted doubles. Each test sends a command as JSON, inspects the dialog or sound it
 * produced, then plays the user's part and reads the answers the plugin wrote back. Before every
 * test the fixture builds a fresh temporary bundle holding the beep sound and installs both
 * doubles before the host exists. TearDown drops the host first and only then uninstalls the
 * doubles and deletes the bundle. Answers are read incrementally, so a test can check that nothing
 * was answered before a button was pressed.
 */
#include "plugins/interface/dialogs/VLMNotification.h"

#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "tests/plugins/interface/dialogs/ScriptedDialogPresenter.h"
#include "tests/support/CallbackAnswer.h"
#include "tests/support/TestHost.h"
#include "values/Json.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace tessarin {

// Lets GoogleTest print a Value as its JSON text in failure messages; it sits in Value's own
// namespace so argument-dependent lookup finds it.
void PrintTo(const Value& value, std::ostream* os) {
    *os << json::toJson(value);
}

namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::ScriptedDialogPresenter;
using testing::ScriptedSoundPlayer;
using testing::TestHost;

class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing X characters in place, so the pattern must be a writable
        // array and not a string literal; each test gets its own directory.
        char pattern[] = "/tmp/notification-XXXXXX";
        bundleDir = mkdtemp(pattern);
        fs::create_directories(bundleDir / "VLMNotification.bundle");
        // The scripted player never reads the file, so a few bytes are enough; what matters is
        // that it exists, as the last test shows by removing it.
        std::ofstream(bundleDir / "VLMNotification.bundle" / "beep.wav") << "RIFF";
        DialogPresenter::install(presenter);
        SystemSoundPlayer::install(sounds);
        // The host is made last, after both doubles are installed.
        makeHost();
    }
    void TearDown() override {
        // The order matters: the host goes first while the presenter and player are still
        // installed, then the globals are cleared and the bundle directory is deleted.
        host.reset();
        DialogPresenter::install(nullptr);
        SystemSoundPlayer::install(nullptr);
        fs::remove_all(bundleDir);
    }
    void makeHost() {
        host = TestHost::make(false, Bundle(bundleDir, {}));
        host->addPlugin<VLMNotification>("Notification", "VLMNotification");
        // seen counts the answers that answers() has already handed out; a new host starts with
        // none, so the count goes back to zero.
        seen = 0;
    }

    std::string send(const std::string& action, Array arguments) {
        // Ids run Notification1, Notification2 and so on through a test, so each answer can be
        // matched to the command that caused it.
        std::string id = "Notification" + std::to_string(nextId++);
        // The command is the JSON array [callbackId, service, action, arguments], where the
        // service is the name the plugin was added under.
        host->send(json::toJson(Value(Array{id, "Notification", action, std::move(arguments)})));
        return id;
    }
    // Answers that came since the last call.
    std::vector<Answer> answers() { return testing::answersSince(host->engine->scripts, seen); }

    fs::path bundleDir;
    // Held as shared pointers so the fixture can inspect the same objects it installs.
    std::shared_ptr<ScriptedDialogPresenter> presenter = std::make_shared<ScriptedDialogPresenter>();
    std::shared_ptr<ScriptedSoundPlayer> sounds = std::make_shared<ScriptedSoundPlayer>();
    std::shared_ptr<TestHost> host;
    std::size_t seen = 0;
    int nextId = 1;
};

// One row per dialog: the command, what the presenter must be asked to show, what the user presses
// and types, and the message of the answer.
struct DialogCase {
    const char* name;
    const char* action;
    Array arguments;
    // The dialog shown.
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
    std::optional<std::string> defaultText;
    // What the user does, and the answer.
    int press;
    std::optional<std::string> typed;
    // A plain index for alert and confirm, and a dict with buttonIndex and input1 for prompt.
    Value answer;
};

TEST_F(NotificationTest, DialogsShowTheirTextsAndAnswerWithTheButtonIndex) {
    // Missing or null arguments get defaults: alert gets an empty title and one OK button, confirm
    // gets OK and Cancel, and prompt gets an empty default text. Closing an alert still answers 1,
    // while confirm and prompt answer 0. Scalars become text, so 42 shows as "42", true as "true"
    // and a default text of 7 as "7". A single text label becomes a one-button list.
    const DialogCase cases[] = {
        {"alert", "alert", {"Saved", "Note", "Fine"}, "Note", "Saved", {"Fine"}, {}, 1, {}, 1},
        {"alert closed", "alert", {"Saved", "Note", "Fine"}, "Note", "Saved", {"Fine"}, {}, 0, {}, 1},
        {"alert defaults", "alert", {"m"}, "", "m", {"OK"}, {}, 1, {}, 1},
        {"confirm second",
         "confirm",
         {"Delete?", "Files", Array{"Delete", "Keep"}},
         "Files",
         "Delete?",
         {"Delete", "Keep"},
         {},
         2,
         {},
         2},
        {"confirm third of three",
         "confirm",
         {"Pick", "", Array{"A", "B", "C"}},
         "",
         "Pick",
         {"A", "B", "C"},
         {},
         3,
         {},
         3},
        {"confirm closed",
         "confirm",
         {"Delete?", "Files", Array{"Delete", "Keep"}},
         "Files",
         "Delete?",
         {"Delete", "Keep"},
         {},
         0,
         {},
         0},
        {"confirm defaults", "confirm", {"Sure?"}, "", "Sure?", {"OK", "Cancel"}, {}, 2, {}, 2},
        {"confirm null labels",
         "confirm",
         {"Sure?", nullptr, nullptr},
         "",
         "Sure?",
         {"OK", "Cancel"},
         {},
         1,
         {},
         1},
        {"confirm one text label", "confirm", {"Sure?", "T", "Yes"}, "T", "Sure?", {"Yes"}, {}, 1, {}, 1},
        {"scalars shown as text",
         "confirm",
         {42, true, Array{1, "two", 2.5, false}},
         "true",
         "42",
         {"1", "two", "2.5", "false"},
         {},
         4,
         {},
         4},
        {"prompt typed",
         "prompt",
         {"Name?", "Who", Array{"OK", "Cancel"}, "Ada"},
         "Who",
         "Name?",
         {"OK", "Cancel"},
         "Ada",
         1,
         "Grace",
         Dict{{"buttonIndex", 1}, {"input1", "Grace"}}},
        {"prompt untouched",
         "prompt",
         {"Name?", "Who", Array{"OK", "Cancel"}, "Ada"},
         "Who",
         "Name?",
         {"OK", "Cancel"},
         "Ada",
         2,
         {},
         Dict{{"buttonIndex", 2}, {"input1", "Ada"}}},
        {"prompt emptied",
         "prompt",
         {"Name?", "Who", Array{"OK"}, "Ada"},
         "Who",
         "Name?",
         {"OK"},
         "Ada",
         1,
         "",
         Dict{{"buttonIndex", 1}, {"input1", ""}}},
        {"prompt defaults",
         "prompt",
         {"Name?"},
         "",
         "Name?",
         {"OK", "Cancel"},
         "",
         1,
         "x",
         Dict{{"buttonIndex", 1}, {"input1", "x"}}},
        {"prompt closed",
         "prompt",
         {"Name?", "", Array{"OK", "Cancel"}, 7},
         "",
         "Name?",
         {"OK", "Cancel"},
         "7",
         0,
         {},
         Dict{{"buttonIndex", 0}, {"input1", "7"}}},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string id = send(c.action, c.arguments);
        // Each case is answered before the next is sent, so exactly one dialog is queued, and it
        // is the one on screen.
        ASSERT_EQ(presenter->queue.size(), 1u);
        const DialogRequest& shown = *presenter->showing();
        EXPECT_EQ(shown.title, c.title);
        EXPECT_EQ(shown.message, c.message);
        EXPECT_EQ(shown.buttonLabels, c.buttons);
        EXPECT_EQ(shown.defaultText, c.defaultText);
        // The answer can only come through the presenter's done callback, so nothing may be
        // written yet.
        EXPECT_TRUE(answers().empty()) << "answered before a button was pressed";

        // press takes the request off the queue before calling done, so the queue is empty again
        // for the next case.
        presenter->press(c.press, c.typed);
        auto got = answers();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].callbackId, id);
        EXPECT_EQ(got[0].status, OK);
        EXPECT_EQ(got[0].message, c.answer);
        // keepCallback is off because one dialog gives one final answer.
        EXPECT_EQ(got[0].keepCallback, 0);
    }
}

TEST_F(NotificationTest, WronglyTypedArgumentsAreRefusedAndShowNothing) {
    struct Case {
        const char* action;
        Array arguments;
        const char* error;
    };
    // Each row breaks one argument, and the error text names that argument. The alert row with a
    // list as its third argument shows that alert takes one label, not a list.
    const Case cases[] = {
        {"alert", {Array{"x"}}, "message must be text"},
        {"confirm", {Dict{{"VLMType", "ArrayBuffer"}, {"data", "AQI="}}}, "message must be text"}, // bytes
        {"alert", {"m", Dict{{"a", 1}}}, "title must be text"},
        {"alert", {"m", "t", Array{"A", "B"}}, "buttonLabel must be text"},
        {"confirm", {"m", "t", Array{}}, "buttonLabels must not be empty"},
        {"prompt", {"m", "t", Array{}}, "buttonLabels must not be empty"},
        {"confirm", {"m", "t", Array{"A", Array{"B"}}}, "buttonLabels must be a list of texts"},
        {"confirm", {"m", "t", Array{"A", nullptr}}, "buttonLabels must be a list of texts"},
        {"confirm", {"m", "t", Dict{{"0", "A"}}}, "buttonLabels must be a list of texts"},
        {"prompt", {"m", "t", Array{"OK"}, Array{"d"}}, "defaultText must be text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(json::toJson(Value(c.arguments)));
        std::string id = send(c.action, c.arguments);
        auto got = answers();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].callbackId, id);
        EXPECT_EQ(got[0].status, ERROR);
        EXPECT_EQ(got[0].message, Value(c.error));
        // A refused command answers ERROR at once and never reaches the presenter.
        EXPECT_TRUE(presenter->queue.empty());
    }
}

TEST_F(NotificationTest, HundredsOfQueuedDialogsEachAnswerTheirOwnCallbackInOrder) {
    // Every seventh dialog is a prompt and the rest are three-button confirms; all are sent before
    // any is answered.
    constexpr int kCount = 300;
    std::vector<std::string> ids;
    for (int i = 0; i < kCount; ++i) {
        if (i % 7 == 0)
            ids.push_back(send("prompt", {"q" + std::to_string(i), "", Array{"OK", "Cancel"}, "d"}));
        else
            ids.push_back(send("confirm", {"q" + std::to_string(i), "", Array{"A", "B", "C"}}));
    }
    // All of them wait in the one queue; only the first is on screen.
    ASSERT_EQ(presenter->queue.size(), static_cast<std::size_t>(kCount));
    // The presenter shows dialogs first in first out, so q0 is on screen.
    EXPECT_EQ(presenter->showing()->message, "q0");
    EXPECT_TRUE(answers().empty());

    for (int i = 0; i < kCount; ++i) {
        ASSERT_EQ(presenter->showing()->message, "q" + std::to_string(i));
        // The presses cycle 1, 2, close: i=0 presses 1, i=1 presses 2 and i=2 closes with 0. Typed
        // text only matters for prompts; for example, i=14 is a prompt that closes and answers
        // {buttonIndex:0, input1:"t14"}.
        presenter->press(i % 3 == 2 ? 0 : i % 3 + 1, "t" + std::to_string(i));
        auto got = answers();
        ASSERT_EQ(got.size(), 1u) << i;
        // Each answer goes to the id of the dialog that was on screen, which shows that queued
        // dialogs keep their own callbacks.
        EXPECT_EQ(got[0].callbackId, ids[i]);
        int index = i % 3 == 2 ? 0 : i % 3 + 1;
        if (i % 7 == 0)
            EXPECT_EQ(got[0].message,
                      Value(Dict{{"buttonIndex", index}, {"input1", "t" + std::to_string(i)}}));
        else
            EXPECT_EQ(got[0].message, Value(index));
    }
    EXPECT_TRUE(presenter->queue.empty());
}

TEST_F(NotificationTest, AnswerOfADialogWhosePluginIsGoneIsDropped) {
    send("confirm", {"still there?"});
    // The dialog stays queued in the presenter after the plugin objects are cleared. When its
    // button is pressed, no plugin is left to answer through, so nothing is written.
    host->registry.pluginObjects.clear();
    presenter->press(1);
    EXPECT_TRUE(answers().empty());
}

TEST_F(NotificationTest, WithoutAPresenterTheDialogIsRefused) {
    // SetUp installed a presenter, so it is removed here, after the host already exists.
    DialogPresenter::install(nullptr);
    send("alert", {"nobody sees this"});
    auto got = answers();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].status, ERROR);
    EXPECT_EQ(got[0].message, Value("Dialogs are not available"));
}

TEST_F(NotificationTest, BeepPlaysTheBundleSoundTheGivenNumberOfTimesOneAfterAnother) {
    struct Case {
        Array arguments;
        std::size_t plays;
    };
    // The count comes from the first argument. A number is truncated (2.9 gives 2), and anything
    // below 1, missing, null, text or a list gives one beep.
    const Case cases[] = {
        {{3}, 3},       {{1}, 1},   {{0}, 1},   {{-4}, 1},      {{}, 1},
        {{nullptr}, 1}, {{"3"}, 1}, {{2.9}, 2}, {{Array{}}, 1},
    };
    const fs::path beep = bundleDir / "VLMNotification.bundle" / "beep.wav";
    for (const Case& c : cases) {
        SCOPED_TRACE(json::toJson(Value(c.arguments)));
        // played is cleared for each case, so its size counts only this case's sounds.
        sounds->played.clear();
        send("beep", c.arguments);
        for (std::size_t i = 0; i < c.plays; ++i) {
            // The next beep starts only when the one before has ended.
            ASSERT_EQ(sounds->playing.size(), 1u) << i;
            ASSERT_EQ(sounds->played.size(), i + 1);
            EXPECT_EQ(sounds->played.back(), beep);
            sounds->finish(i % 2 == 0); // a sound that failed still counts
        }
        // Nothing starts after the last finish, so the count stops exactly at plays.
        EXPECT_TRUE(sounds->playing.empty());
        EXPECT_EQ(sounds->played.size(), c.plays);
    }
    // beep never answers its callback, whatever its arguments.
    EXPECT_TRUE(answers().empty()) << "beep answers nothing";
}

TEST_F(NotificationTest, BeepWithoutTheSoundInTheBundlePlaysNothing) {
    // The file is removed after SetUp, so the bundle folder exists but the sound does not.
    fs::remove(bundleDir / "VLMNotification.bundle" / "beep.wav");
    LogCapture log;
    // Even with a count of 2, no sound is tried; only the log line reports it.
    send("beep", {2});
    EXPECT_TRUE(sounds->played.empty());
    EXPECT_TRUE(
        log.contains("VLMNotification: no beep sound (VLMNotification.bundle/beep.wav) in the bundle"));
    EXPECT_TRUE(answers().empty());
}

} // namespace
} // namespace tessarin
