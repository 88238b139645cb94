#pragma once
// The application container: the only place the shell writes to (besides the keychain stand-in).
// Layout: Documents/, Library/ (Preferences/, NoCloud/, LocalDatabase/, Caches/), tmp/.
// The shell sets the root from --data-dir at start-up; tests point it at a temporary folder.

#include <filesystem>

namespace tessarin {

class AppContainer {
public:
    // The container in use. Before setRoot it is $XDG_DATA_HOME/tessarin/default.
    static std::filesystem::path root();
    // Sets the root and creates the standard folders.
    static void setRoot(const std::filesystem::path& root);

    static std::filesystem::path documents() { return root() / "Documents"; }
    static std::filesystem::path library() { return root() / "Library"; }
    static std::filesystem::path preferences() { return library() / "Preferences"; }
    static std::filesystem::path noCloud() { return library() / "NoCloud"; }
    static std::filesystem::path localDatabase() { return library() / "LocalDatabase"; }
    static std::filesystem::path caches() { return library() / "Caches"; }
    static std::filesystem::path tmp() { return root() / "tmp"; }

    // $XDG_DATA_HOME/tessarin/<bundleId>.
    static std::filesystem::path defaultRootFor(const std::string& bundleId);
    // The user's data folder: $XDG_DATA_HOME, else ~/.local/share, else the temporary folder.
    static std::filesystem::path userDataHome();
};

} // namespace tessarin
