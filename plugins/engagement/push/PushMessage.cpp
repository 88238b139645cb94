/*
 * Turns the decrypted text of one push message into a typed PushMessage, and typed messages back
 * into the dictionaries the page sees. decodePushMessage checks the size, parses the JSON, picks
 * the variant by "type" and fills it through a Reader, which walks the object's members and
 * records the first reason for refusal. Each Reader call short-circuits the chain, so only the
 * first failing member's error reaches the caller. messageId gives the replay key for each
 * variant.
 */
#include "plugins/engagement/push/PushMessage.h"

#include "values/Json.h"

namespace tessarin::push {
namespace {

// Both kinds of button list are capped at this count; a fourth button refuses the whole message,
// not just the button.
constexpr std::size_t kMaxButtons = 3;

// A thin checker over one JSON object: each read returns false with `error` set, or true with the
// member copied into `out`; absent members keep the caller's defaults.
struct Reader {
    const Dict& object;
    std::string error;

    // A text member: absent or null leaves `out` as it is (an error when required), another kind fails.
    bool text(std::string_view key, std::string& out, bool required = false) {
        auto it = object.find(key);
        // Absent and null are treated alike, so {"title": null} leaves the title empty just as a
        // missing key does.
        if (it == object.end() || it->second.isNull()) {
            if (required) error = "\"" + std::string(key) + "\" is missing";
            return !required;
        }
        if (!it->second.isString()) {
            error = "\"" + std::string(key) + "\" must be text";
            return false;
        }
        out = it->second.asString();
        return true;
    }
    bool dictionary(std::string_view key, Dict& out) {
        auto it = object.find(key);
        // Optional only: a missing or null object leaves `out` as it was, such as the default
        // empty Dict.
        if (it == object.end() || it->second.isNull()) return true;
        if (!it->second.isDict()) {
            error = "\"" + std::string(key) + "\" must be an object";
            return false;
        }
        out = it->second.asDict();
        return true;
    }
    bool flag(std::string_view key, bool& out) {
        auto it = object.find(key);
        // A missing flag keeps the field's default, so an in-app button without "close" keeps
        // closesMessage true.
        if (it == object.end() || it->second.isNull()) return true;
        if (!it->second.isBool()) {
            error = "\"" + std::string(key) + "\" must be a boolean";
            return false;
        }
        out = it->second.asBool();
        return true;
    }
    // The "buttons" array: each an object read by `one`.
    template <typename Button, typename Read> bool buttons(std::vector<Button>& out, Read one) {
        auto it = object.find("buttons");
        if (it == object.end() || it->second.isNull()) return true;
        // The size is checked before any element is read, so an oversized array is refused without
        // parsing its buttons.
        if (!it->second.isArray() || it->second.asArray().size() > kMaxButtons) {
            error = "\"buttons\" must be an array of at most 3 objects";
            return false;
        }
        for (const Value& item : it->second.asArray()) {
            if (!item.isDict()) {
                error = "a button must be an object";
                return false;
            }
            // Each button gets its own Reader so its error can be prefixed; e.g. a button without
            // "text" yields "button: \"text\" is missing".
            Reader button{item.asDict(), {}};
            Button read;
            // Every button needs an id and a text; `one` reads the fields particular to the button
            // type only after both are present.
            if (!button.text("id", read.id, true) || !button.text("text", read.text, true) ||
                !one(button, read)) {
                error = "button: " + button.error;
                return false;
            }
            out.push_back(std::move(read));
        }
        return true;
    }
};

// Unknown or empty names map to -1, the "none" value of InAppButton::urlTarget, so an absent
// "urlTarget" also gives -1.
int urlTargetCode(std::string_view name) {
    if (name == "browser") return 0;
    if (name == "webview") return 1;
    if (name == "replacement") return 2;
    return -1;
}

Array buttonsToArray(const std::vector<NotificationButton>& buttons) {
    Array out;
    for (const auto& button : buttons)
        out.push_back(dict({{"id", button.id}, {"text", button.text}}));
    return out;
}

} // namespace

Dict PushNotification::toDict() const {
    Dict out{{"notificationId", id}, {"title", title}, {"body", body}, {"additionalData", data}};
    // "actionButtons" appears only when there are buttons, so the page sees the key missing rather
    // than an empty array.
    if (!buttons.empty()) out["actionButtons"] = buttonsToArray(buttons);
    return out;
}

Dict InAppMessage::toDict() const {
    // Buttons and triggers stay out of the page's form of an in-app message.
    return dict({{"messageId", id}, {"title", title}, {"content", content}});
}

DecodedMessage decodePushMessage(std::string_view text) {
    // The limit is counted in bytes of the text before parsing, so oversized input never reaches
    // the JSON parser.
    if (text.size() > kMaxMessageBytes) return {std::nullopt, "message over 4096 bytes"};
    auto parsed = json::parse(text, false);
    if (!parsed.value || !parsed.value->isDict()) return {std::nullopt, "message is no JSON object"};
    Reader reader{parsed.value->asDict(), {}};
    std::string type;
    // "type" is required text: a missing, null or non-text type refuses the message before any
    // variant is built.
    if (!reader.text("type", type, true)) return {std::nullopt, reader.error};
    bool ok = false;
    PushMessage message;
    if (type == "notification") {
        PushNotification n;
        ok = reader.text("id", n.id, true) && reader.text("title", n.title) && reader.text("body", n.body) &&
             reader.dictionary("data", n.data) &&
             reader.buttons(n.buttons, [](Reader&, NotificationButton&) { return true; });
        // Title and body are each optional but not both: {"type":"notification","id":"n1"} passes
        // every read and is refused here.
        if (ok && n.title.empty() && n.body.empty()) {
            reader.error = "a notification needs a title or a body";
            ok = false;
        }
        message = std::move(n);
    } else if (type == "inAppMessage") {
        InAppMessage m;
        ok = reader.text("id", m.id, true) && reader.text("title", m.title) &&
             reader.text("content", m.content, true) && reader.dictionary("triggers", m.triggers) &&
             reader.buttons(m.buttons, [](Reader& button, InAppButton& read) {
                 std::string url, target;
                 if (!button.text("url", url) || !button.text("urlTarget", target) ||
                     !button.flag("close", read.closesMessage))
                     return false;
                 // An empty url is treated as none, so the optional stays unset rather than
                 // holding "".
                 if (!url.empty()) read.url = url;
                 read.urlTarget = urlTargetCode(target);
                 return true;
             });
        message = std::move(m);
    } else if (type == "liveActivity") {
        LiveActivityUpdate update;
        // Only activityId is required; a missing "end" leaves the update open (ended false).
        ok = reader.text("activityId", update.activityId, true) && reader.text("title", update.title) &&
             reader.text("body", update.body) && reader.flag("end", update.ended);
        message = std::move(update);
    } else if (type == "data") {
        DataMessage data;
        ok = reader.text("id", data.id, true) && reader.dictionary("data", data.data);
        message = std::move(data);
    } else {
        return {std::nullopt, "unknown message type"};
    }
    // `message` may already hold a partly filled variant here, but a failed read discards it and
    // returns the Reader's first error.
    if (!ok) return {std::nullopt, reader.error};
    return {std::move(message), {}};
}

// Returns the id of notifications, in-app and data messages; a live activity update yields an
// empty string.
std::string messageId(const PushMessage& message) {
    return std::visit(
        [](const auto& m) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(m)>, LiveActivityUpdate>)
                return {};
            else
                return m.id;
        },
        message);
}

} // namespace tessarin::push
