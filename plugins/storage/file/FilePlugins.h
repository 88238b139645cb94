#pragma once
// The file plugin's classes, for the shell's class table.

namespace tessarin {

class VLMPluginClasses;

// Adds "VLMFile" (the service "File") and serves its vlmfile: URLs to the web views made afterwards.
void registerFilePlugins(VLMPluginClasses& classes);

} // namespace tessarin
