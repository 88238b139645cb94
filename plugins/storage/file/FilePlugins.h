#pragma once
// The file plugin's classes, for the shell's class table.

namespace tessarin {

class VLMPluginClasses;

// Adds "VLMFile" (the service "File").
void registerFilePlugins(VLMPluginClasses& classes);

} // namespace tessarin
