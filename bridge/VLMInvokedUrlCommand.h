#pragma once
// One decoded command from the page: callback id, service, action and positional arguments. Cheap to
// copy (the arguments are shared), so a plugin may keep it to answer later from another thread.

#include "values/Value.h"

#include <memory>
#include <optional>
#include <string>

namespace tessarin {

// Where a command came from, so that its answers go back there: its page (nullptr: the engine's main
// page) and whether that page's runtime collects binary answers by ticket, which the shell's runtime
// declares with a fifth element of each entry (its page's name, as text). A runtime of the page's own,
// written to the four-element format, gets answers in that format.
struct VLMCommandOrigin {
    const void* page = nullptr;
    bool ticketAnswers = false;
    bool operator==(const VLMCommandOrigin&) const = default;
};

class VLMInvokedUrlCommand {
public:
    // Builds a command from a command entry [callbackId|null, service, action, arguments] (and the
    // runtime's optional declaration dictionary), sent by `page`. An entry of another shape is logged and
    // yields nothing.
    static std::optional<VLMInvokedUrlCommand> commandFromJson(Value entry, const void* page = nullptr);

    VLMInvokedUrlCommand(Array arguments, std::optional<std::string> callbackId, std::string className,
                         std::string methodName);

    const std::optional<std::string>& callbackId() const { return callbackId_; }
    // The callback id, or "" when the page sent none (an answer to "" is refused as invalid).
    const std::string& callbackIdOrEmpty() const;
    const std::string& className() const { return className_; }
    const std::string& methodName() const { return methodName_; }
    const Array& arguments() const { return *arguments_; }
    const VLMCommandOrigin& origin() const { return origin_; }

    // Absent for an index past the end or a JSON null.
    OptionalValue argumentAtIndex(std::size_t index) const;
    // The default for an index past the end, a JSON null, or (when `expected` is given) another kind.
    // Integers and doubles both satisfy an expected number kind.
    Value argumentAtIndex(std::size_t index, Value defaultValue,
                          std::optional<Value::Kind> expected = std::nullopt) const;

private:
    void massageArguments(Array& arguments);

    std::shared_ptr<const Array> arguments_;
    std::optional<std::string> callbackId_;
    std::string className_;
    std::string methodName_;
    VLMCommandOrigin origin_;
};

} // namespace tessarin
