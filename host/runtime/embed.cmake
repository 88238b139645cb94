# Writes a C++ source holding the page runtime as a string: cmake -DINPUT=... -DOUTPUT=... -P embed.cmake
file(READ "${INPUT}" content)
file(WRITE "${OUTPUT}.tmp" "// Generated from host/runtime/velmora.js.\n#include \"host/VelmoraRuntime.h\"\n\nnamespace tessarin {\n\nstd::string_view velmoraRuntimeScript() {\n    static constexpr std::string_view script = R\"velmora_js(${content})velmora_js\";\n    return script;\n}\n\n} // namespace tessarin\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
