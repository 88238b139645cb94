/*
 * Reads the shell's command line into ShellOptions in one left-to-right pass, gives its usage
 * text, and finds the demo bundle when none is named. parse matches each argument against the
 * known options, takes the following argument as the value of those that need one, and treats
 * plain arguments as the bundle and then the thing to open. The first problem ends parsing with
 * nothing and a message in error; an option given twice keeps its last value.
 */
#include "app/ShellOptions.h"

#include "values/NumberText.h"

#include <cmath>
#include <cstdlib>

namespace tessarin {

// The text is a string literal with static storage, so callers can keep the pointer.
const char* ShellOptions::usage() {
    return "usage: tessarin [--data-dir DIR] [--screenshot FILE] [--quit-after SECONDS] [--open-url URL]\n"
           "                [--inspect] [--watch] [--touch] [--version] [--answer-dialogs LIST]\n"
           "                [--answer-dialogs-delay SECONDS] [--remote-notification JSON] [BUNDLE "
           "[URL|FILE]]\n"
           "       tessarin new DIR --id ID [--name NAME]\n"
           "       tessarin package BUNDLE [--out DIR]\n"
           "       tessarin register BUNDLE\n"
           "  BUNDLE              application bundle folder (default: the demo, examples/demo)\n"
           "  URL|FILE            open it in the application; when the application runs already, the\n"
           "                      running instance receives it and this launch exits\n"
           "  --data-dir DIR      application container (default: $XDG_DATA_HOME/tessarin/<bundle id>)\n"
           "  --screenshot FILE   save a PNG of the window after the first page load, then quit\n"
           "  --quit-after SECS   quit normally after that many seconds\n"
           "  --open-url URL      deliver URL through the application's open-URL entry point\n"
           "  --continue-activity URL  continue the user's web-page activity at URL in the application\n"
           "  --inspect           turn on the Web Inspector (right-click, Inspect Element)\n"
           "  --watch             reload the page when a file under the bundle's www/ changes\n"
           "  --touch             touch mode: an on-screen keyboard slides up under focused fields\n"
           "  --version           print the shell's version\n"
           "  --answer-dialogs L  tests: answer the next dialogs by themselves, e.g. 1,2,1:text\n"
           "  --answer-dialogs-delay SECS  tests: wait that long before each answer (default 0.3)\n"
           "  --remote-notification JSON\n"
           "                      deliver a remote notification with this user information (a JSON\n"
           "                      object, e.g. {\"uri\":\"myapp://x\"}) at launch, before the window is "
           "active\n"
           "  --audio-source DESC tests: record from this GStreamer source instead of the microphone,\n"
           "                      e.g. \"audiotestsrc is-live=true\"\n";
}

std::optional<ShellOptions> ShellOptions::parse(const std::vector<std::string>& arguments,
                                                std::string& error) {
    ShellOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // Advances i past the consumed value, so the loop does not see it again; ["--data-dir"]
        // alone fails with "--data-dir needs a value". The value is taken as it stands:
        // ["--open-url", "--watch"] sets openUrl to "--watch".
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= arguments.size()) {
                error = arg + " needs a value";
                return std::nullopt;
            }
            return arguments[++i];
        };
        // Help only sets a flag and parsing goes on, so a bad argument after it still fails.
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--inspect") {
            options.inspect = true;
        } else if (arg == "--watch") {
            options.watch = true;
        } else if (arg == "--touch") {
            options.touch = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--data-dir") {
            auto v = value();
            if (!v) return std::nullopt;
            options.dataDir = *v;
        } else if (arg == "--screenshot") {
            auto v = value();
            if (!v) return std::nullopt;
            options.screenshot = *v;
        } else if (arg == "--quit-after" || arg == "--answer-dialogs-delay") {
            auto v = value();
            if (!v) return std::nullopt;
            auto number = numbers::parseDouble(*v);
            // value_or(-1) lets one test refuse both unreadable text and negative numbers: "abc"
            // and "-2" fail, while "0" is accepted.
            double seconds = number.value_or(-1);
            if (!number || seconds < 0) {
                error = arg + " needs a number of seconds, not '" + *v + "'";
                return std::nullopt;
            }
            (arg == "--quit-after" ? options.quitAfter : options.answerDialogsDelay) = seconds;
        } else if (arg == "--open-url") {
            auto v = value();
            if (!v) return std::nullopt;
            options.openUrl = *v;
        } else if (arg == "--continue-activity") {
            auto v = value();
            if (!v) return std::nullopt;
            options.continueActivity = *v;
        } else if (arg == "--answer-dialogs") {
            auto v = value();
            if (!v) return std::nullopt;
            options.answerDialogs = *v;
        } else if (arg == "--audio-source") {
            auto v = value();
            if (!v) return std::nullopt;
            options.audioSource = *v;
        } else if (arg == "--remote-notification") {
            auto v = value();
            if (!v) return std::nullopt;
            options.remoteNotification = *v;
        } else if (arg.rfind("--", 0) == 0) {
            error = "unknown option " + arg;
            return std::nullopt;
        } else if (options.openArgument) {
            error = "give a bundle and at most one URL or file, not '" + arg + "' too";
            return std::nullopt;
        } else if (options.bundle) {
            options.openArgument = arg;
        } else {
            options.bundle = arg;
        }
    }
    return options;
}

std::filesystem::path defaultBundlePath(const std::filesystem::path& executable) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::weakly_canonical(executable, ec).parent_path();
    // Tries the executable's folder and at most four of its ancestors; for /src/build/bin/tessarin
    // that is /src/build/bin, /src/build, /src and /.
    for (int depth = 0; depth < 5 && !dir.empty(); ++depth) {
        std::filesystem::path candidate = dir / "examples" / "demo";
        if (std::filesystem::exists(candidate / "Info.plist", ec)) return candidate;
        // At the filesystem root, parent_path() returns the same path, so the walk stops there.
        if (dir == dir.parent_path()) break;
        dir = dir.parent_path();
    }
    // The source folder compiled into the build; this path is returned without checking that it
    // exists.
    return std::filesystem::path(TESSARIN_SOURCE_DIR) / "examples" / "demo";
}

} // namespace tessarin
