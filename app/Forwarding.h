#pragma once
// Handing a launch to the application's running instance: what a launch asks to open (its URLs and
// files, as URIs the session bus can carry) and the GApplication open or activate call that carries it.

#include "app/ShellOptions.h"

#include <string>
#include <vector>

typedef struct _GApplication GApplication;

namespace tessarin {

// --open-url's URL as given and the argument after the bundle (a URL, or a file as its file URL), in
// that order. The bus carries text only: bytes that are not UTF-8 travel percent-encoded.
std::vector<std::string> forwardedTargets(const ShellOptions& options);

// Sends the targets to the running instance (GApplication's open; a raise when there are none), waits
// until the message has left and writes one line to standard error.
void forwardToPrimary(GApplication* application, const std::vector<std::string>& targets);

} // namespace tessarin
