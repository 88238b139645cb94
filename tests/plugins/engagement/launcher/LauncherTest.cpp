/*
 * Checks the launcher plugin's two actions against a recording URL opener. Every argument shape
 * must get the same status and message from canLaunch and from launch. Only the one valid URI may
 * actually be opened.
 */
#include "plugins/engagement/launcher/Launcher.h"

#include "tests/plugins/engagement/RecordingUrlOpener.h"
#include "tests/plugins/storage/PluginAnswers.h"

#include <gtest/gtest.h>

namespace tessarin::testing {
namespace {

TEST(Launcher, AnswersWhetherAnApplicationTakesTheUriAndOpensIt) {
    auto opener = std::make_shared<RecordingUrlOpener>();
    UrlOpener::install(opener);
    auto host = TestHost::make();
    host->addPlugin<Launcher>("Launcher", "Launcher");
    const std::string missing = "Missing option: 'uri' required.";
    const std::string noApp = "No app installed that can handle that uri.";
    struct Case {
        Array arguments;
        int status;
        std::string message;
    };
    // Both actions share one table, so a change in how either action validates its argument makes
    // the other action's row fail too.
    for (const char* action : {"canLaunch", "launch"}) {
        for (const Case& c : std::vector<Case>{
                 {{Value(dict({{"uri", "mailto:someone@example.org"}}))}, OK, ""},
                 {{Value(dict({{"uri", "unknown-scheme:x"}}))}, ERROR, noApp},
                 {{Value(dict({{"uri", "no url at all"}}))}, ERROR, noApp},
                 {{}, ERROR, missing},
                 {{Value()}, ERROR, missing},
                 {{Value("mailto:someone@example.org")}, ERROR, missing},
                 {{Value(Array{Value("uri")})}, ERROR, missing},
                 {{Value(dict({{"uri", 5}}))}, ERROR, missing},
                 {{Value(dict({{"url", "mailto:x"}}))}, ERROR, missing},
             }) {
            auto answer = call(*host, "Launcher", action, c.arguments);
            ASSERT_TRUE(answer) << action;
            EXPECT_EQ(answer->status, c.status) << action << " " << json::toJson(Value(c.arguments));
            // An empty expected message stands for a null answer message, not for an empty string.
            EXPECT_EQ(answer->message, c.message.empty() ? Value() : Value(c.message)) << action;
        }
    }
    // A single entry shows that launch opened the valid URI once, that canLaunch opened nothing,
    // and that none of the refused arguments reached the opener.
    EXPECT_EQ(opener->openedURLs(), std::vector<std::string>{"mailto:someone@example.org"});
    // Uninstalling the opener keeps this recorder from receiving calls made by later tests.
    UrlOpener::install(nullptr);
}

} // namespace
} // namespace tessarin::testing
