#pragma once
// The user's well-known folders outside the application container. Any thread.

#include <filesystem>
#include <optional>

namespace tessarin {

// The user's Pictures folder: XDG_PICTURES_DIR of user-dirs.dirs, else ~/Pictures. Nothing when the folder
// does not exist or is the home folder itself (xdg-user-dirs points a disabled folder at home, which must
// not turn the whole home into a photo library). Existence is checked at each call, so a folder made
// later is found.
std::optional<std::filesystem::path> picturesFolder();
// The same choice from given values: the configured folder (or none) and the home folder.
std::optional<std::filesystem::path> picturesFolderFrom(const char* configured, const char* home);

} // namespace tessarin
