#pragma once
// The page runtime (host/runtime/velmora.js), compiled into the shell.

#include <string_view>

namespace tessarin {

std::string_view velmoraRuntimeScript();

} // namespace tessarin
