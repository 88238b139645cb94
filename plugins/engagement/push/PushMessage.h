#pragma once
// The messages the push service sends through the distributor, after decryption: one JSON object of at
// most kMaxMessageBytes, whose "type" says what it carries (format: docs/PUSH.md).
//   notification  a desktop notification: id, title, body, data, buttons
//   inAppMessage  shown over the shell when its triggers hold: id, content, buttons, triggers
//   liveActivity  a resident notification named by its activity, updated in place
//   data          data for the page only; nothing is shown
// decodePushMessage never throws; anything else is refused with a reason for the log.

#include "values/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessarin::push {

inline constexpr std::size_t kMaxMessageBytes = 4096;

struct NotificationButton {
    std::string id;
    std::string text;
};

struct PushNotification {
    std::string id;
    std::string title;
    std::string body;
    Dict data;
    std::vector<NotificationButton> buttons;

    // The form the page sees: {"notificationId", "title", "body", "additionalData", "actionButtons"}.
    Dict toDict() const;
};

struct InAppButton {
    std::string id;
    std::string text;
    std::optional<std::string> url;
    int urlTarget = -1; // 0 browser, 1 webview, 2 replacement; -1 none
    bool closesMessage = true;
};

struct InAppMessage {
    std::string id;
    std::string title;
    std::string content;
    std::vector<InAppButton> buttons;
    Dict triggers; // key -> value that must equal the trigger's value

    Dict toDict() const;
};

struct LiveActivityUpdate {
    std::string activityId;
    std::string title;
    std::string body;
    bool ended = false;
};

struct DataMessage {
    std::string id;
    Dict data;
};

using PushMessage = std::variant<PushNotification, InAppMessage, LiveActivityUpdate, DataMessage>;

struct DecodedMessage {
    std::optional<PushMessage> message;
    std::string error; // why it was refused
};

DecodedMessage decodePushMessage(std::string_view text);

// The identifier replays are recognised by: the notification's, message's or data message's id; a live
// activity update has none (later updates replace earlier ones anyway).
std::string messageId(const PushMessage& message);

} // namespace tessarin::push
