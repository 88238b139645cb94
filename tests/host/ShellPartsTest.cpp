/*
 * Checks how the shell's command line is parsed into ShellOptions and how the GTK dialog presenter
 * parses scripted dialog answers. Each check covers accepted inputs first, then rejected ones that
 * must fail with a message.
 */
#include "app/ShellOptions.h"
#include "platform/gtk/GtkDialogPresenter.h"

#include <gtest/gtest.h>

namespace tessarin::testing {
namespace {

TEST(ShellOptionsTest, CommandLine) {
    std::string error;
    // Each switch that takes a value is given once, and the trailing positional is the bundle;
    // with nothing after it, openArgument stays empty.
    auto options = ShellOptions::parse({"--data-dir", "/d", "--screenshot", "s.png", "--quit-after", "2.5",
                                        "--open-url", "x://y", "--answer-dialogs", "1,2", "bundle"},
                                       error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->dataDir, std::filesystem::path("/d"));
    EXPECT_EQ(options->screenshot, std::filesystem::path("s.png"));
    EXPECT_EQ(options->quitAfter, 2.5);
    EXPECT_EQ(options->openUrl, "x://y");
    EXPECT_EQ(options->answerDialogs, "1,2");
    EXPECT_EQ(options->bundle, std::filesystem::path("bundle"));
    EXPECT_FALSE(options->openArgument);

    // After the bundle, one URL or file to open; the developer switches.
    options = ShellOptions::parse({"--watch", "bundle", "myapp://x y", "--inspect", "--version"}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->openArgument, "myapp://x y");
    EXPECT_TRUE(options->watch && options->inspect && options->version);

    // These are rejected in turn: a non-numeric --quit-after, a negative one, a switch missing its
    // value, an unknown switch, and a third positional where only the bundle and one open argument
    // are taken.
    const std::vector<std::vector<std::string>> bad = {
        {"--quit-after", "soon"}, {"--quit-after", "-1"}, {"--data-dir"}, {"--frobnicate"}, {"a", "b", "c"}};
    for (const auto& args : bad) {
        error.clear();
        EXPECT_FALSE(ShellOptions::parse(args, error)) << args.front();
        EXPECT_FALSE(error.empty());
    }
}

TEST(ShellOptionsTest, ScriptedDialogAnswers) {
    // Answers are comma-separated, and each is a button index optionally followed by a colon and
    // the text to type, so the third entry is button 1 with "typed text".
    auto answers = GtkDialogPresenter::parseScriptedAnswers("1,2,1:typed text,0");
    ASSERT_TRUE(answers);
    ASSERT_EQ(answers->size(), 4u);
    EXPECT_EQ((*answers)[1].buttonIndex, 2);
    EXPECT_EQ((*answers)[2].text, "typed text");
    EXPECT_EQ((*answers)[3].buttonIndex, 0);
    EXPECT_FALSE(GtkDialogPresenter::parseScriptedAnswers("1,x"));
    EXPECT_FALSE(GtkDialogPresenter::parseScriptedAnswers("-1"));
}

} // namespace
} // namespace tessarin::testing
