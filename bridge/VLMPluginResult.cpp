/*
 * Static constructors pair a VLMCommandStatus with a message held as a Value. A message can be a
 * string, number, bool, array, dictionary, owned bytes, a MultiPart or error-code dictionary, or
 * text that is already JSON. appendArgumentsAsJSON renders the message for the callback script. It
 * checks pre-encoded text first, then an absent message, which becomes null, then a serialisation
 * through json::writeMessage. statusText gives the label of a status.
 */
#include "bridge/VLMPluginResult.h"

#include "platform/Log.h"
#include "values/Base64.h"
#include "values/Json.h"

#include <array>

namespace tessarin {

Dict arrayBufferDictionary(std::span<const std::uint8_t> bytes) {
    return Dict{{"VLMType", "ArrayBuffer"}, {"data", base64::encode(bytes)}};
}

VLMPluginResult VLMPluginResult::resultWithStatusMessageAsString(VLMCommandStatus status,
                                                                 std::optional<std::string> text) {
    // An absent text gives no message, which is written as null; an empty string is written as "".
    if (!text) return {status, std::nullopt};
    return {status, Value(std::move(*text))};
}

VLMPluginResult VLMPluginResult::resultWithStatusMessageAsArray(VLMCommandStatus status, Array array) {
    return {status, Value(std::move(array))};
}

VLMPluginResult VLMPluginResult::resultWithStatusMessageAsDictionary(VLMCommandStatus status,
                                                                     Dict dictionary) {
    return {status, Value(std::move(dictionary))};
}

VLMPluginResult VLMPluginResult::resultWithStatusMessageAsInt(VLMCommandStatus status, std::int32_t value) {
    return {status, Value(value)};
}

VLMPluginResult VLMPluginResult::resultWithStatusMessageAsNSInteger(VLMCommandStatus status,
                                                                    std::int64_t value) {
    // The casts pick the Value constructors for long long and unsigned long long, whatever type
    // the fixed-width integers alias.
    return {status, Value(static_cast<long long>(value))};
}

VLMPluginResult VLMPluginResult::resultWithStatusMessageAsNSUInteger(VLMCommandStatus status,
                                                                     std::uint64_t value) {
    return {status, Value(static_cast<unsigned long long>(value))};
}

VLMPluginResult VLMPluginResult::resultWithStatusMessageAsDouble(VLMCommandStatus status, double value) {
    return {status, Value(value)};
}

VLMPluginResult VLMPluginResult::resultWithStatusMessageAsBool(VLMCommandStatus status, bool value) {
    return {status, Value(value)};
}

VLMPluginResult VLMPluginResult::resultWithStatusMessageAsArrayBuffer(VLMCommandStatus status,
                                                                      std::span<const std::uint8_t> bytes) {
    // The span is copied into owned Bytes, so the result stays valid after the caller's buffer is
    // gone.
    return {status, Value(Bytes(bytes.begin(), bytes.end()))};
}

VLMPluginResult VLMPluginResult::resultWithStatusMessageAsArrayBuffer(VLMCommandStatus status,
                                                                      Bytes&& bytes) {
    return {status, Value(std::move(bytes))};
}

VLMPluginResult VLMPluginResult::resultWithStatusMessageAsMultipart(VLMCommandStatus status,
                                                                    const Array& parts) {
    // The parts are copied into {"VLMType": "MultiPart", "messages": parts}.
    return {status, Value(Dict{{"VLMType", "MultiPart"}, {"messages", parts}})};
}

VLMPluginResult VLMPluginResult::resultWithStatusMessageToErrorObject(VLMCommandStatus status,
                                                                      std::int32_t code) {
    // For code 5, the message is the dictionary {"code": 5}.
    return {status, Value(Dict{{"code", code}})};
}

VLMPluginResult VLMPluginResult::resultWithStatusMessageAsEncodedJSON(VLMCommandStatus status,
                                                                      std::string json) {
    VLMPluginResult result(status, std::nullopt);
    // The message stays absent. The text is held through a shared pointer to const, so copies of
    // the result share one string.
    result.encodedMessage_ = std::make_shared<const std::string>(std::move(json));
    return result;
}

std::string VLMPluginResult::argumentsAsJSON() const {
    std::string text;
    appendArgumentsAsJSON(text);
    return text;
}

void VLMPluginResult::appendArgumentsAsJSON(std::string& out) const {
    // Pre-encoded text wins over any message and is appended as is, without checking it.
    if (encodedMessage_) {
        out += *encodedMessage_;
        return;
    }
    if (!message_) {
        out += "null";
        return;
    }
    // Writing the message alone gives the same text as writing [message] and dropping the brackets.
    std::size_t start = out.size();
    std::string error;
    if (!json::writeMessage(*message_, out, &error)) {
        logf("NSArray JSONString error: {}", error);
        // Only what this call appended is cut off, back to where it began, before null is written;
        // text already in out is kept.
        out.resize(start);
        out += "null";
    }
}

const std::string& VLMPluginResult::statusText(VLMCommandStatus status) {
    // The order follows the enum values 0 to 9, so a status indexes its own label, for example
    // ERROR (9) gives "Error".
    static const std::array<std::string, 10> texts = {
        "No result",     "OK",       "Class not found", "Illegal access", "Instantiation error",
        "Malformed url", "IO error", "Invalid action",  "JSON error",     "Error"};
    static const std::string unknown = "Unknown";
    // A status value of 10 or more gives "Unknown".
    return status < texts.size() ? texts[status] : unknown;
}

} // namespace tessarin
