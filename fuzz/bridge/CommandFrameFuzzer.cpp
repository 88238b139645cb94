// Feeds arbitrary bytes to the binary command frame decoder, as the bridge scheme receives them from the
// page: every binary argument that decodes must lie inside the frame, and the command built from the
// entry must survive being answered.
#include "bridge/VLMBinaryChannel.h"
#include "bridge/VLMInvokedUrlCommand.h"
#include "bridge/VLMPluginResult.h"
#include "platform/Log.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tessarin::LogCapture quiet;
    quiet.clear();
    tessarin::Bytes frame(data, data + size);
    auto decoded = tessarin::commandEntryFromFrame(frame);
    if (!decoded.entry) {
        if (decoded.error.empty()) std::abort(); // a refusal always says why
        return 0;
    }
    std::size_t binary = 0;
    for (const tessarin::Value& argument : decoded.entry->asArray()[3].asArray())
        if (argument.isBytes()) binary += argument.asBytes().size();
    if (binary > size) std::abort(); // more bytes than the frame holds: read past its end
    auto command = tessarin::VLMInvokedUrlCommand::commandFromJson(std::move(*decoded.entry));
    if (!command) return 0;
    auto result =
        tessarin::VLMPluginResult::resultWithStatusMessageAsMultipart(tessarin::OK, command->arguments());
    (void)result.argumentsAsJSON();
    return 0;
}
