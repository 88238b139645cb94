#pragma once
// The shell's subcommands, for handing an application to users:
//   tessarin new DIR --id ID [--name NAME]   a minimal working bundle in a new or empty folder
//   tessarin package BUNDLE [--out DIR]      a Debian package of the bundle with the shell inside
//   tessarin register BUNDLE                 the bundle's desktop entry and icon for this user, running
//                                            it with this shell (links of its schemes open it)
// Each returns the process exit code; errors go to standard error.

#include <filesystem>
#include <string>
#include <vector>

namespace tessarin {

int newCommand(const std::vector<std::string>& arguments);
int packageCommand(const std::vector<std::string>& arguments, const char* argv0);
int registerCommand(const std::vector<std::string>& arguments, const char* argv0);

// A square placeholder icon (the name's first letter on a colour drawn from the id) as a PNG.
bool writePlaceholderIcon(const std::filesystem::path& file, int size, const std::string& id,
                          const std::string& name);

} // namespace tessarin
