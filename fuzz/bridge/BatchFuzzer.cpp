// Feeds arbitrary text to the batch decoder and builds commands from whatever decodes, the way the
// command queue does, then encodes each command's arguments back as a result message.
#include "bridge/VLMInvokedUrlCommand.h"
#include "bridge/VLMPluginResult.h"
#include "platform/Log.h"
#include "values/Json.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tessarin::LogCapture quiet; // the decoder logs every malformed entry; keep the output clean
    quiet.clear();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = tessarin::json::parse(text, false);
    if (!parsed.value || !parsed.value->isArray()) return 0;
    for (tessarin::Value& entry : parsed.value->asArray()) {
        auto command = tessarin::VLMInvokedUrlCommand::commandFromJson(std::move(entry));
        if (!command) continue;
        (void)command->argumentAtIndex(0);
        (void)command->argumentAtIndex(1, 0, tessarin::Value::Kind::String);
        auto result =
            tessarin::VLMPluginResult::resultWithStatusMessageAsMultipart(tessarin::OK, command->arguments());
        (void)result.argumentsAsJSON();
    }
    return 0;
}
