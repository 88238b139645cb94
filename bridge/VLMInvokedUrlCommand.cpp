/*
 * Builds commands from decoded page entries. commandFromJson checks the shape of an entry and
 * records where it came from. The constructor turns tagged ArrayBuffer arguments into bytes and
 * shares the argument array. The argumentAtIndex overloads read arguments, treating JSON null as
 * missing.
 */
#include "bridge/VLMInvokedUrlCommand.h"

#include "platform/Log.h"
#include "values/Base64.h"
#include "values/Json.h"

namespace tessarin {

std::optional<VLMInvokedUrlCommand> VLMInvokedUrlCommand::commandFromJson(Value entry, const void* page) {
    // Example: ["cb1","Camera","take",[]] passes. [null,"X","y",[],{}] fails because its fifth
    // element is not text.
    bool wellFormed = entry.isArray() && (entry.asArray().size() == 4 ||
                                          (entry.asArray().size() == 5 && entry.asArray()[4].isString()));
    if (wellFormed) {
        const Array& e = entry.asArray();
        wellFormed =
            (e[0].isString() || e[0].isNull()) && e[1].isString() && e[2].isString() && e[3].isArray();
    }
    if (!wellFormed) {
        std::string text = json::toJson(entry);
        // Limits the log to the first 200 bytes of the entry's JSON, followed by "...".
        if (text.size() > 200) text = text.substr(0, 200) + "...";
        logf("ERROR: Malformed command entry skipped: {}", text);
        return std::nullopt;
    }
    Array& e = entry.asArray();
    std::optional<std::string> callbackId;
    // A null id leaves callbackId empty. callbackIdOrEmpty then gives "".
    if (e[0].isString()) callbackId = std::move(e[0].asString());
    VLMInvokedUrlCommand command(std::move(e[3].asArray()), std::move(callbackId), std::move(e[1].asString()),
                                 std::move(e[2].asString()));
    command.origin_.page = page;
    // A fifth element marks an origin that collects answers by ticket.
    command.origin_.ticketAnswers = e.size() == 5;
    return command;
}

VLMInvokedUrlCommand::VLMInvokedUrlCommand(Array arguments, std::optional<std::string> callbackId,
                                           std::string className, std::string methodName)
    : callbackId_(std::move(callbackId))
    , className_(std::move(className))
    , methodName_(std::move(methodName)) {
    // Arguments are changed before being shared as const. Copies of the command never see a partly
    // converted array.
    massageArguments(arguments);
    arguments_ = std::make_shared<const Array>(std::move(arguments));
}

const std::string& VLMInvokedUrlCommand::callbackIdOrEmpty() const {
    // A function-local static, so the returned reference stays valid after the call.
    static const std::string empty;
    return callbackId_ ? *callbackId_ : empty;
}

void VLMInvokedUrlCommand::massageArguments(Array& arguments) {
    for (Value& argument : arguments) {
        // Example: {"VLMType":"ArrayBuffer","data":"AAE="} becomes the two bytes 00 01. Any other
        // argument is left as it is.
        const Value* tag = argument.find("VLMType");
        if (!tag || !tag->isString() || tag->asString() != "ArrayBuffer") continue;
        const Value* data = argument.find("data");
        if (!data || !data->isString()) continue;
        // Invalid base64 leaves the argument as it came; the plugin sees a dictionary, not bytes.
        if (auto bytes = base64::decode(data->asString())) argument = Value(std::move(*bytes));
    }
}

OptionalValue VLMInvokedUrlCommand::argumentAtIndex(std::size_t index) const {
    if (index >= arguments_->size() || (*arguments_)[index].isNull()) return std::nullopt;
    return (*arguments_)[index];
}

Value VLMInvokedUrlCommand::argumentAtIndex(std::size_t index, Value defaultValue,
                                            std::optional<Value::Kind> expected) const {
    if (index >= arguments_->size()) return defaultValue;
    const Value& argument = (*arguments_)[index];
    if (argument.isNull()) return defaultValue;
    if (expected) {
        // Asking for Int or Double accepts any number. An integer argument satisfies Double, and
        // the reverse holds too.
        bool numberWanted = *expected == Value::Kind::Int || *expected == Value::Kind::Double;
        bool matches = numberWanted ? argument.isNumber() : argument.kind() == *expected;
        if (!matches) return defaultValue;
    }
    return argument;
}

} // namespace tessarin
