/*
 * Turns the page's alert, confirm, prompt and beep commands into dialogs and sounds. The three
 * dialog actions share showDialog, which checks and converts the arguments, refusing with an ERROR
 * text on the first bad one. It then calls showDialogWithMessage, which hands a request to the
 * dialog presenter and answers the command from the presenter's callback through a weak reference
 * to the plugin. The beep looks up its sound file in the host's bundle and chains plays, each one
 * started from the finish callback of the one before it.
 */
#include "plugins/interface/dialogs/VLMNotification.h"

#include "bridge/VLMBridgeHost.h"
#include "platform/Bundle.h"
#include "platform/DialogPresenter.h"
#include "platform/Log.h"
#include "platform/SystemSoundPlayer.h"
#include "values/Json.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace tessarin {
namespace {

// The dialog types travel as text; showDialogWithMessage compares against kPrompt by content, so
// confirm travels as kAlert.
constexpr const char* kAlert = "alert";
constexpr const char* kPrompt = "prompt";

// Numbers and booleans are shown as the page wrote them; containers and bytes have no text to show.
std::optional<std::string> textOf(const Value& value) {
    if (value.isString()) return value.asString();
    // Non-text scalars become their JSON text, so true shows as "true"; a button label given as a
    // number is accepted the same way.
    if (value.isNumber() || value.isBool()) return json::toJson(value);
    return std::nullopt;
}

// Argument `index` as text: absent or null gives `fallback`.
std::optional<std::string> textArgument(const VLMInvokedUrlCommand& command, std::size_t index,
                                        std::string fallback) {
    OptionalValue value = command.argumentAtIndex(index);
    // Returning the fallback here, not nullopt, is what lets message, title and defaultText be
    // left out, while a present argument of the wrong kind still fails.
    if (!value) return fallback;
    return textOf(*value);
}

void refuse(const VLMNotification& plugin, const VLMInvokedUrlCommand& command, const std::string& text) {
    logf("VLMNotification: {} refused: {}", command.methodName(), text);
    // Logs the refusal and answers the command with ERROR; callers return its void result
    // directly, so nothing further is shown.
    plugin.sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, text), command);
}

// Plays the beep `total` times, one after another; `number` is the one starting now.
void playBeep(std::filesystem::path file, int number, int total) {
    // The player is looked up again for each beep, so one that disappears partway through a
    // sequence stops the rest with a log line.
    SystemSoundPlayer* player = SystemSoundPlayer::current();
    if (!player) {
        logf("VLMNotification: no sound player; beep {} of {} skipped", number, total);
        return;
    }
    player->play(file, [file, number, total](bool played) {
        logf("VLMNotification: beep {} of {} {}", number, total, played ? "played" : "not played");
        // The next beep starts only from this finish callback, whether or not the sound played, so
        // beeps never overlap; for total 3 the calls run with number 1, 2, 3 and then stop.
        if (number < total) playBeep(file, number + 1, total);
    });
}

} // namespace

VLMNotification::VLMNotification(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine) {
    // Maps each action name the page calls to its method.
    registerAction("alert", &VLMNotification::alert);
    registerAction("confirm", &VLMNotification::confirm);
    registerAction("prompt", &VLMNotification::prompt);
    registerAction("beep", &VLMNotification::beep);
}

void VLMNotification::alert(const VLMInvokedUrlCommand& command) {
    // Alert: one button, which the third argument may rename with any single text.
    showDialog(command, {"OK"}, true, kAlert);
}

void VLMNotification::confirm(const VLMInvokedUrlCommand& command) {
    // Confirm and prompt accept a list or a single text for their buttons; confirm still travels
    // as the alert type and is answered with a plain index.
    showDialog(command, {"OK", "Cancel"}, false, kAlert);
}

void VLMNotification::prompt(const VLMInvokedUrlCommand& command) {
    showDialog(command, {"OK", "Cancel"}, false, kPrompt);
}

void VLMNotification::showDialog(const VLMInvokedUrlCommand& command, std::vector<std::string> defaultButtons,
                                 bool textButton, const char* dialogType) {
    // Arguments are checked in the order message, title, buttons, default text, and the first
    // failure is the one reported.
    auto message = textArgument(command, 0, "");
    if (!message) return refuse(*this, command, "message must be text");
    auto title = textArgument(command, 1, "");
    if (!title) return refuse(*this, command, "title must be text");

    std::vector<std::string> buttons = std::move(defaultButtons);
    if (OptionalValue labels = command.argumentAtIndex(2)) {
        // For alert, an array is refused here because textOf gives nothing for containers.
        if (textButton) {
            auto label = textOf(*labels);
            if (!label) return refuse(*this, command, "buttonLabel must be text");
            buttons = {std::move(*label)};
        } else if (labels->isArray()) {
            // A given list replaces the defaults entirely rather than adding to them.
            buttons.clear();
            for (const Value& item : labels->asArray()) {
                auto label = textOf(item);
                if (!label) return refuse(*this, command, "buttonLabels must be a list of texts");
                buttons.push_back(std::move(*label));
            }
            // A dialog without buttons could never be answered.
            if (buttons.empty()) return refuse(*this, command, "buttonLabels must not be empty");
        } else if (auto label = textOf(*labels)) {
            // A single text for confirm or prompt becomes the only button, e.g. "Done" gives one
            // button labelled Done.
            buttons = {std::move(*label)};
        } else {
            return refuse(*this, command, "buttonLabels must be a list of texts");
        }
    }

    std::optional<std::string> defaultText;
    // Compared by content, not by pointer; only prompt reads argument 3.
    if (dialogType == std::string_view(kPrompt)) {
        defaultText = textArgument(command, 3, "");
        if (!defaultText) return refuse(*this, command, "defaultText must be text");
    }
    showDialogWithMessage(std::move(*message), std::move(*title), std::move(buttons), std::move(defaultText),
                          command.callbackIdOrEmpty(), dialogType);
}

void VLMNotification::showDialogWithMessage(std::string message, std::string title,
                                            std::vector<std::string> buttons,
                                            std::optional<std::string> defaultText, std::string callbackId,
                                            std::string dialogType) {
    DialogPresenter* presenter = DialogPresenter::current();
    // Without a presenter the command is still answered, with ERROR, so the page hears back.
    if (!presenter) {
        logf("VLMNotification: no dialog presenter; \"{}\" not shown", message);
        sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, "Dialogs are not available"),
                         callbackId);
        return;
    }
    DialogRequest request;
    request.title = std::move(title);
    request.message = std::move(message);
    request.buttonLabels = std::move(buttons);
    bool isPrompt = dialogType == kPrompt;
    // Direct callers may pass no defaultText for a prompt; the field then starts empty.
    if (isPrompt) request.defaultText = defaultText.value_or("");
    // Taken before the request is moved into present, because the callback still needs the count
    // afterwards.
    std::size_t buttonCount = request.buttonLabels.size();
    // A weak reference, so a dialog still waiting in the presenter's queue does not keep the
    // plugin alive; shared_from_this requires the plugin to be owned by a shared_ptr.
    std::weak_ptr<VLMNotification> weak = std::static_pointer_cast<VLMNotification>(shared_from_this());
    presenter->present(std::move(request), [weak, callbackId, isPrompt, buttonCount](DialogAnswer answer) {
        auto self = weak.lock();
        if (!self) return; // the plugin went away: nobody to answer
        int index = answer.buttonIndex;
        // 0 means closed without a button; a one-button dialog maps that to 1. Example: an alert
        // closed from the window answers 1, while a confirm closed the same way answers 0.
        if (index == 0 && buttonCount == 1) index = 1;
        if (isPrompt) {
            // The prompt's text field comes back as input1 next to the index.
            Dict result{{"buttonIndex", index}, {"input1", std::move(answer.text)}};
            self->sendPluginResult(
                VLMPluginResult::resultWithStatusMessageAsDictionary(OK, std::move(result)), callbackId);
        } else {
            self->sendPluginResult(VLMPluginResult::resultWithStatusMessageAsInt(OK, index), callbackId);
        }
    });
}

void VLMNotification::beep(const VLMInvokedUrlCommand& command) {
    // A missing count reads as 1.
    double count = command.argumentAtIndex(0, Value(1), Value::Kind::Int).numberOr(1);
    // A count that is non-finite or below 1 becomes 1, large values clamp to INT_MAX, and
    // fractions truncate, so 2.9 plays twice and -5 plays once.
    int total = std::isfinite(count) && count >= 1 ? static_cast<int>(std::min<double>(count, INT_MAX)) : 1;
    auto host = viewController();
    std::optional<std::filesystem::path> file;
    // Without a host there is no bundle to search, which ends in the same log-and-return as a
    // missing file.
    if (host) file = host->bundle().pathForResource("beep", "wav", "VLMNotification.bundle");
    if (!file) {
        logf("VLMNotification: no beep sound (VLMNotification.bundle/beep.wav) in the bundle");
        // beep never sends a result, even when it fails.
        return;
    }
    playBeep(*file, 1, total);
}

} // namespace tessarin
