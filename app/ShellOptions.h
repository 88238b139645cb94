#pragma once
// The shell's command line:
//   tessarin [--data-dir DIR] [--screenshot FILE] [--quit-after SECONDS] [--open-url URL]
//            [--inspect] [--watch] [--touch] [--version] [--answer-dialogs LIST]
//            [--answer-dialogs-delay SECONDS] [--remote-notification JSON] [--audio-source DESCRIPTION]
//            [BUNDLE [URL|FILE]]
// The subcommands (new, package, register) have their own lines (app/Commands.h).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessarin {

struct ShellOptions {
    std::optional<std::filesystem::path> dataDir;
    std::optional<std::filesystem::path> screenshot;
    std::optional<double> quitAfter;
    std::optional<std::string> openUrl;
    std::optional<std::string> continueActivity; // a web page the user continues in the application
    std::optional<std::string> answerDialogs;
    std::optional<double> answerDialogsDelay;
    std::optional<std::string> remoteNotification;
    // The recording source (a GStreamer description); tests stand a test tone in for a microphone.
    std::optional<std::string> audioSource;
    std::optional<std::filesystem::path> bundle;
    // What follows the bundle: a URL, or a file path (opened as its file URL).
    std::optional<std::string> openArgument;
    bool inspect = false;
    bool watch = false;
    bool touch = false;
    bool version = false;
    bool help = false;

    // Nothing (with `error` set) for a command line it cannot read.
    static std::optional<ShellOptions> parse(const std::vector<std::string>& arguments, std::string& error);
    static const char* usage();
};

// The demo bundle: examples/demo in the source tree that holds the executable's build folder, or the
// one the build was configured from.
std::filesystem::path defaultBundlePath(const std::filesystem::path& executable);

} // namespace tessarin
