#pragma once
// The shell's command line:
//   tessarin [--data-dir DIR] [--screenshot FILE] [--quit-after SECONDS] [--open-url URL]
//            [--answer-dialogs LIST] [--answer-dialogs-delay SECONDS]
//            [--remote-notification JSON] [BUNDLE]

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
    std::optional<std::string> answerDialogs;
    std::optional<double> answerDialogsDelay;
    std::optional<std::string> remoteNotification;
    std::optional<std::filesystem::path> bundle;
    bool help = false;

    // Nothing (with `error` set) for a command line it cannot read.
    static std::optional<ShellOptions> parse(const std::vector<std::string>& arguments, std::string& error);
    static const char* usage();
};

// The demo bundle: examples/demo in the source tree that holds the executable's build folder, or the
// one the build was configured from.
std::filesystem::path defaultBundlePath(const std::filesystem::path& executable);

} // namespace tessarin
