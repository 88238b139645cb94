/*
 * Checks decodePushMessage on one valid message of each kind and on a table of malformed inputs.
 * Every bad input must produce no message and exactly the stated error text. messageId returns the
 * in-app message's id and an empty string for a live-activity update.
 */
#include "plugins/engagement/push/PushMessage.h"

#include <gtest/gtest.h>

namespace tessarin::push {
namespace {

TEST(PushMessage, DecodesEachKindAndRefusesWithAReason) {
    auto n =
        decodePushMessage(R"({"type":"notification","id":"n","title":"T","body":"B","data":{"uri":"x://y"},)"
                          R"("buttons":[{"id":"a","text":"A"}]})");
    ASSERT_TRUE(n.message);
    auto& notification = std::get<PushNotification>(*n.message);
    EXPECT_EQ(notification.data.at("uri"), Value("x://y"));
    EXPECT_EQ(notification.buttons.at(0).id, "a");

    auto m = decodePushMessage(R"({"type":"inAppMessage","id":"m","content":"C","triggers":{"k":1},)"
                               R"("buttons":[{"id":"b","text":"B","urlTarget":"webview","close":false}]})");
    ASSERT_TRUE(m.message);
    auto& button = std::get<InAppMessage>(*m.message).buttons.at(0);
    // The text "webview" for urlTarget decodes to 1, and close:false clears closesMessage.
    EXPECT_EQ(button.urlTarget, 1);
    EXPECT_FALSE(button.closesMessage);
    EXPECT_EQ(messageId(*m.message), "m");

    auto live = decodePushMessage(R"({"type":"liveActivity","activityId":"a","end":true})");
    ASSERT_TRUE(live.message);
    EXPECT_TRUE(std::get<LiveActivityUpdate>(*live.message).ended);
    EXPECT_EQ(messageId(*live.message), "");

    struct Bad {
        std::string text;
        std::string reason;
    };
    // A JSON string is refused just like text that is not JSON. Four empty buttons fail on the
    // count before any button's missing text is reported. The 4100-byte id trips the size limit
    // before its content is checked.
    const Bad cases[] = {
        {"not json", "message is no JSON object"},
        {"\"text\"", "message is no JSON object"},
        {R"({"id":"x"})", "\"type\" is missing"},
        {R"({"type":"notification","id":"x"})", "a notification needs a title or a body"},
        {R"({"type":"notification","id":"x","title":"t","data":[]})", "\"data\" must be an object"},
        {R"({"type":"notification","id":"x","title":"t","buttons":[1]})", "a button must be an object"},
        {R"({"type":"notification","id":"x","title":"t","buttons":[{"id":"a"}]})",
         "button: \"text\" is missing"},
        {R"({"type":"notification","id":"x","title":"t","buttons":[{},{},{},{}]})",
         "\"buttons\" must be an array of at most 3 objects"},
        {R"({"type":"inAppMessage","id":"m"})", "\"content\" is missing"},
        {R"({"type":"liveActivity","activityId":"a","end":"yes"})", "\"end\" must be a boolean"},
        {R"({"type":"data","id":7})", "\"id\" must be text"},
        {R"({"type":"x"})", "unknown message type"},
        {"{\"type\":\"data\",\"id\":\"" + std::string(4100, 'a') + "\"}", "message over 4096 bytes"},
    };
    for (const auto& bad : cases) {
        auto decoded = decodePushMessage(bad.text);
        // Every bad case must give both an absent message and the exact reason, so changing the
        // wording of an error breaks this table.
        EXPECT_FALSE(decoded.message) << bad.text;
        EXPECT_EQ(decoded.error, bad.reason) << bad.text;
    }
}

} // namespace
} // namespace tessarin::push
