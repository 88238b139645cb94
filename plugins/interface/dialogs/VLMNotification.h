#pragma once
// VLMNotification: modal dialogs for the page (alert, confirm, prompt) and a beep.
//
// Dialogs go through the process-wide dialog presenter (platform/DialogPresenter.h), which shows one at
// a time over the shell's window and keeps later ones, the web view's own alert/confirm/prompt included,
// waiting in order. Each dialog answers once: an "alert" dialog with the 1-based index of the pressed
// button, a "prompt" dialog with {"buttonIndex", "input1"}. A dialog closed without a button answers 0,
// except that a one-button dialog (an alert) answers 1, its only way out. Arguments of the wrong kind are
// refused with an ERROR text before anything is shown.
//
// The beep plays the bundle's VLMNotification.bundle/beep.wav through the installed sound player
// (platform/SystemSoundPlayer.h) the given number of times, one after another, and answers nothing.
// Main thread.

#include "bridge/VLMPlugin.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessarin {

class VLMNotification : public VLMPlugin {
public:
    explicit VLMNotification(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    // 0 message, 1 title, 2 button label (text; "OK" when absent).
    void alert(const VLMInvokedUrlCommand& command);
    // 0 message, 1 title, 2 button labels (list of texts, or one text; "OK", "Cancel" when absent).
    void confirm(const VLMInvokedUrlCommand& command);
    // As confirm, plus 3 the field's default text.
    void prompt(const VLMInvokedUrlCommand& command);
    // 0 count (default 1; 0 or less plays once).
    void beep(const VLMInvokedUrlCommand& command);

    // Queues one dialog whose answer goes to `callbackId`. `dialogType` is "alert" or "prompt" (one text
    // field holding `defaultText`).
    void showDialogWithMessage(std::string message, std::string title, std::vector<std::string> buttons,
                               std::optional<std::string> defaultText, std::string callbackId,
                               std::string dialogType);

private:
    void showDialog(const VLMInvokedUrlCommand& command, std::vector<std::string> defaultButtons,
                    bool textButton, const char* dialogType);
};

} // namespace tessarin
