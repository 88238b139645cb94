#pragma once
// A plugin's answer: status, optional message, keep-callback flag, and a native-only associated object.

#include "values/Value.h"

#include <any>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tessarin {

enum VLMCommandStatus : unsigned {
    NO_RESULT = 0,
    OK = 1,
    CLASS_NOT_FOUND = 2,
    ILLEGAL_ACCESS = 3,
    INSTANTIATION_ERROR = 4,
    MALFORMED_URL = 5,
    IO_ERROR = 6,
    INVALID_ACTION = 7,
    JSON_ERROR = 8,
    ERROR = 9,
};

class VLMPluginResult {
public:
    VLMPluginResult() = default;
    VLMPluginResult(VLMCommandStatus status, OptionalValue message)
        : status_(status)
        , message_(std::move(message)) {}

    static VLMPluginResult resultWithStatus(VLMCommandStatus status) { return {status, std::nullopt}; }
    static VLMPluginResult resultWithStatusMessageAsString(VLMCommandStatus status,
                                                           std::optional<std::string> text);
    static VLMPluginResult resultWithStatusMessageAsArray(VLMCommandStatus status, Array array);
    static VLMPluginResult resultWithStatusMessageAsDictionary(VLMCommandStatus status, Dict dictionary);
    static VLMPluginResult resultWithStatusMessageAsInt(VLMCommandStatus status, std::int32_t value);
    static VLMPluginResult resultWithStatusMessageAsNSInteger(VLMCommandStatus status, std::int64_t value);
    static VLMPluginResult resultWithStatusMessageAsNSUInteger(VLMCommandStatus status, std::uint64_t value);
    static VLMPluginResult resultWithStatusMessageAsDouble(VLMCommandStatus status, double value);
    static VLMPluginResult resultWithStatusMessageAsBool(VLMCommandStatus status, bool value);
    // Bytes stay bytes in the message: written as the typed "ArrayBuffer" value when the answer becomes
    // script text, or handed to the page whole where the engine can (see VLMBinaryOutbox).
    static VLMPluginResult resultWithStatusMessageAsArrayBuffer(VLMCommandStatus status,
                                                                std::span<const std::uint8_t> bytes);
    static VLMPluginResult resultWithStatusMessageAsArrayBuffer(VLMCommandStatus status, Bytes&& bytes);
    static VLMPluginResult resultWithStatusMessageAsMultipart(VLMCommandStatus status, const Array& parts);
    static VLMPluginResult resultWithStatusMessageToErrorObject(VLMCommandStatus status, std::int32_t code);
    // A message that is already JSON text, for large answers written straight from their source (rows of
    // a database) without building a value tree first. The text must be one valid JSON value; message()
    // is then absent and argumentsAsJSON() hands the text over unchanged.
    static VLMPluginResult resultWithStatusMessageAsEncodedJSON(VLMCommandStatus status, std::string json);

    VLMCommandStatus status() const { return status_; }
    const OptionalValue& message() const { return message_; }
    // The JSON text of a result made by resultWithStatusMessageAsEncodedJSON, else nullptr.
    const std::shared_ptr<const std::string>& encodedMessage() const { return encodedMessage_; }
    bool keepCallback() const { return keepCallback_; }
    void setKeepCallbackAsBool(bool keep) { keepCallback_ = keep; }
    void setKeepCallback(const Value& keep) { keepCallback_ = keep.boolOr(false); }
    const std::any& associatedObject() const { return associatedObject_; }
    void setAssociatedObject(std::any object) { associatedObject_ = std::move(object); }

    // The message as JSON text for the callback script (bytes as typed "ArrayBuffer" values); what JSON
    // cannot carry is sent as null.
    std::string argumentsAsJSON() const;
    // The same text, appended to `out`.
    void appendArgumentsAsJSON(std::string& out) const;

    static const std::string& statusText(VLMCommandStatus status);

private:
    VLMCommandStatus status_ = NO_RESULT;
    OptionalValue message_;
    std::shared_ptr<const std::string> encodedMessage_;
    bool keepCallback_ = false;
    std::any associatedObject_;
};

// The typed-value dictionary for bytes: {"VLMType": "ArrayBuffer", "data": base64}.
Dict arrayBufferDictionary(std::span<const std::uint8_t> bytes);

} // namespace tessarin
