// Binary data over the bridge scheme: command frames from the page, and answers held for collection.

#include "bridge/VLMBinaryChannel.h"
#include "bridge/VLMCommandDelegateImpl.h"
#include "bridge/VLMPluginResult.h"
#include "values/Json.h"

#include <gtest/gtest.h>

namespace tessarin {
namespace {

Bytes frameOf(std::string_view text, std::string_view parts) {
    Bytes frame(text.begin(), text.end());
    frame.push_back(0);
    frame.insert(frame.end(), parts.begin(), parts.end());
    return frame;
}

TEST(BinaryChannel, FramesGiveTheirArgumentsAsBytes) {
    auto frame = commandEntryFromFrame(frameOf(
        R"(["cb1","File","write",["url",{"VLMType":"ArrayBuffer","offset":3,"length":4},)"
        R"({"VLMType":"ArrayBuffer","offset":0,"length":3},{"VLMType":"ArrayBuffer","offset":7,"length":0},5]])",
        std::string_view("abc\0\1\2\3", 7)));
    ASSERT_TRUE(frame.entry) << frame.error;
    const Array& arguments = frame.entry->asArray()[3].asArray();
    EXPECT_EQ(arguments[0], Value("url"));
    EXPECT_EQ(arguments[1], Value(Bytes{0, 1, 2, 3}));
    EXPECT_EQ(arguments[2], Value(Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(arguments[3], Value(Bytes{}));
    EXPECT_EQ(arguments[4], Value(5));
}

TEST(BinaryChannel, MalformedFramesAreRefused) {
    const struct {
        Bytes frame;
        const char* why;
    } cases[] = {
        {Bytes{'[', ']'}, "no zero byte"},
        {frameOf("[1,2", ""), "broken JSON"},
        {frameOf(R"({"a":1})", ""), "not an entry"},
        {frameOf(R"(["cb","S","a"])", ""), "no arguments"},
        {frameOf(R"(["cb","S","a",[{"VLMType":"ArrayBuffer","offset":2,"length":9}]])", "abcd"),
         "past the end"},
        {frameOf(R"(["cb","S","a",[{"VLMType":"ArrayBuffer","offset":-1,"length":1}]])", "abcd"), "negative"},
        {frameOf(R"(["cb","S","a",[{"VLMType":"ArrayBuffer","offset":1,"length":1.5}]])", "abcd"),
         "fraction"},
        {frameOf(R"(["cb","S","a",[{"VLMType":"ArrayBuffer","offset":9223372036854775807,"length":2}]])",
                 "ab"),
         "overflowing"},
    };
    for (const auto& c : cases) {
        auto frame = commandEntryFromFrame(c.frame);
        EXPECT_FALSE(frame.entry) << c.why;
        EXPECT_FALSE(frame.error.empty()) << c.why;
    }
}

TEST(BinaryChannel, TicketsAreRandomAndRedeemedOnce) {
    VLMBinaryOutbox outbox;
    std::string first = outbox.hold(Bytes{1, 2});
    std::string second = outbox.hold(Bytes{3});
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);
    EXPECT_EQ(outbox.take(first), Bytes({1, 2}));
    EXPECT_FALSE(outbox.take(first));
    EXPECT_FALSE(outbox.take("0123"));
    outbox.clear();
    EXPECT_FALSE(outbox.take(second));
    EXPECT_EQ(outbox.heldCount(), 0u);
}

TEST(BinaryChannel, AnswersNameTicketsOnlyWhileTheOutboxIsOpen) {
    VLMBinaryOutbox outbox;
    auto result = VLMPluginResult::resultWithStatusMessageAsMultipart(OK, Array{Value(Bytes{'a'}), "x"});
    result.setKeepCallbackAsBool(true);
    std::string closed = VLMCommandDelegateImpl::callbackScript("cb1", &result, &outbox);
    EXPECT_NE(closed.find(R"({"VLMType":"ArrayBuffer","data":"YQ=="})"), std::string::npos) << closed;

    outbox.open();
    std::string script = VLMCommandDelegateImpl::callbackScript("cb1", &result, &outbox);
    ASSERT_EQ(outbox.heldCount(), 1u);
    std::size_t at = script.find(R"("ref":")");
    ASSERT_NE(at, std::string::npos) << script;
    EXPECT_EQ(outbox.take(script.substr(at + 7, 32)), Bytes{'a'});
    EXPECT_NE(script.find(R"(,"x"]},1, 0))"), std::string::npos) << script;

    // Messages without bytes are written as they are.
    auto text = VLMPluginResult::resultWithStatusMessageAsString(OK, "plain");
    EXPECT_EQ(VLMCommandDelegateImpl::callbackScript("cb2", &text, &outbox),
              "velmora.require('velmora/exec').nativeCallback('cb2',1,\"plain\",0, 0)");
    EXPECT_EQ(outbox.heldCount(), 0u);
}

} // namespace
} // namespace tessarin
