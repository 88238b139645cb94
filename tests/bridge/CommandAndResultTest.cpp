/*
 * Tests how command entries from the page become VLMInvokedUrlCommand objects, and how
 * VLMPluginResult messages become the JSON text used in callback scripts. commandFromJson takes a
 * parsed entry array of callback id, class, method, arguments and an optional page name. It
 * decodes ArrayBuffer descriptors and refuses malformed shapes with a log line. argumentsAsJSON
 * writes each kind of message, and writes null with a log line when the message holds something
 * the page could not decode.
 */
#include "bridge/VLMInvokedUrlCommand.h"
#include "bridge/VLMPluginResult.h"
#include "platform/Log.h"
#include "values/Json.h"

#include <cmath>
#include <gtest/gtest.h>

namespace tessarin {
namespace {

// Dereferences the parsed value without a check, so only valid JSON may be passed.
Value parse(const std::string& text) {
    return *json::parse(text).value;
}

TEST(InvokedUrlCommand, BuildsFromAnEntryAndDecodesArrayBuffers) {
    // Only the ArrayBuffer tag with valid base64 data becomes bytes; YWJj decodes to abc.
    auto command = VLMInvokedUrlCommand::commandFromJson(parse(
        R"(["cb1","Echo","echo",[{"VLMType":"ArrayBuffer","data":"YWJj"},{"VLMType":"MultiPart","messages":[]},
           {"VLMType":"ArrayBuffer","data":"not base64!"},null,5]])"));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->callbackId(), "cb1");
    EXPECT_EQ(command->className(), "Echo");
    EXPECT_EQ(command->methodName(), "echo");
    EXPECT_EQ(command->arguments()[0], Value(Bytes{'a', 'b', 'c'}));
    EXPECT_TRUE(command->arguments()[1].isDict()) << "other tags stay dictionaries";
    EXPECT_TRUE(command->arguments()[2].isDict()) << "invalid base64 is left as it came";

    EXPECT_FALSE(command->argumentAtIndex(3)) << "null reads as absent";
    // argumentAtIndex gives the default for a null or out-of-range index, and also when the
    // argument's kind differs from the requested one. A whole number passes a Double request
    // unchanged.
    EXPECT_EQ(command->argumentAtIndex(3, "d"), Value("d"));
    EXPECT_EQ(command->argumentAtIndex(9, "d"), Value("d"));
    EXPECT_EQ(command->argumentAtIndex(4, 0, Value::Kind::Double), Value(5)) << "any number is a number";
    EXPECT_EQ(command->argumentAtIndex(4, "d", Value::Kind::String), Value("d"));
}

TEST(InvokedUrlCommand, NullCallbackIdIsAbsentAndMalformedEntriesAreRefused) {
    auto command = VLMInvokedUrlCommand::commandFromJson(parse(R"([null,"S","a",[]])"));
    ASSERT_TRUE(command);
    EXPECT_FALSE(command->callbackId());
    EXPECT_FALSE(command->origin().ticketAnswers) << "a four-element entry gets the documented form";
    // The shell's runtime declares that it collects binary answers by ticket.
    int page = 0;
    // A fifth element, the page name, together with the page pointer passed in, sets the origin
    // and turns on ticketAnswers.
    auto declared =
        VLMInvokedUrlCommand::commandFromJson(parse(R"(["c","S","a",[],"page-name"])"), &page);
    ASSERT_TRUE(declared);
    EXPECT_EQ(declared->origin(), (VLMCommandOrigin{&page, true}));

    LogCapture log;
    // Seven bad shapes, each logged once: too few elements, arguments that are not an array, a
    // numeric id, a non-array entry, a null class, and a fifth element that is not a string.
    for (const char* bad : {R"(["cb","S","a"])", R"(["cb","S","a",{}])", R"([1,"S","a",[]])", R"("x")",
                            R"(["cb",null,"a",[]])", R"(["cb","S","a",[],5])", R"(["cb","S","a",[],{}])"})
        EXPECT_FALSE(VLMInvokedUrlCommand::commandFromJson(parse(bad))) << bad;
    EXPECT_EQ(log.count("ERROR: Malformed command entry skipped"), 7u);
}

TEST(PluginResult, EncodesMessagesForTheCallbackScript) {
    using R = VLMPluginResult;
    struct Case {
        R result;
        std::string json;
    } cases[] = {
        {R::resultWithStatus(OK), "null"},
        {R::resultWithStatusMessageAsString(OK, std::nullopt), "null"},
        {R::resultWithStatusMessageAsString(OK, "say \"hi\""), R"("say \"hi\"")"},
        {R::resultWithStatusMessageAsBool(OK, true), "true"},
        {R::resultWithStatusMessageAsInt(OK, -7), "-7"},
        {R::resultWithStatusMessageAsNSUInteger(OK, 18446744073709551615ull), "18446744073709551616"},
        {R::resultWithStatusMessageAsDouble(OK, 0.25), "0.25"},
        {R::resultWithStatusMessageAsDictionary(OK, Dict{{"a", 1}, {"b", Array{}}}), R"({"a":1,"b":[]})"},
        {R::resultWithStatusMessageAsArrayBuffer(OK, Bytes{}), R"({"VLMType":"ArrayBuffer","data":""})"},
        {R::resultWithStatusMessageAsMultipart(OK, Array{Value(Bytes{'a', 'b', 'c'}), 5, "x"}),
         R"({"VLMType":"MultiPart","messages":[{"VLMType":"ArrayBuffer","data":"YWJj"},5,"x"]})"},
        {R::resultWithStatusMessageToErrorObject(ERROR, 3), R"({"code":3})"},
    };
    // A bare status and a missing string message both write null. The unsigned maximum comes back
    // as 18446744073709551616, one higher, which is what a pass through a double would give.
    for (const auto& c : cases)
        EXPECT_EQ(c.result.argumentsAsJSON(), c.json);
}

TEST(PluginResult, UnrepresentableMessageIsSentAsNullWithALogLine) {
    // Bytes the page's runtime would not decode (inside a container other than a "MultiPart" message's
    // parts) are no message it could read either.
    const Value bytes(Bytes{'a'});
    // NaN has no JSON form. Bytes are written only as a whole message or as direct parts of a
    // MultiPart message. Bytes in a dictionary, in a plain array, one array deep inside a part, or
    // under another VLMType tag all fall back to null.
    const VLMPluginResult cases[] = {
        VLMPluginResult::resultWithStatusMessageAsDouble(OK, std::nan("")),
        VLMPluginResult::resultWithStatusMessageAsDictionary(OK, Dict{{"data", bytes}}),
        VLMPluginResult::resultWithStatusMessageAsArray(OK, Array{bytes}),
        VLMPluginResult::resultWithStatusMessageAsMultipart(OK, Array{Value(Array{bytes})}),
        VLMPluginResult::resultWithStatusMessageAsDictionary(
            OK, Dict{{"VLMType", "Other"}, {"messages", Array{bytes}}}),
    };
    for (const auto& result : cases) {
        // A fresh capture for each case makes each result show its own log line.
        LogCapture log;
        EXPECT_EQ(result.argumentsAsJSON(), "null");
        EXPECT_TRUE(log.contains("NSArray JSONString error: "));
    }
}

TEST(PluginResult, FlagsAndStatusTexts) {
    VLMPluginResult result;
    EXPECT_EQ(result.status(), NO_RESULT);
    EXPECT_FALSE(result.keepCallback());
    result.setKeepCallbackAsBool(true);
    EXPECT_TRUE(result.keepCallback());
    // setKeepCallback reads the value's truth, so 0 clears the flag set just before.
    result.setKeepCallback(Value(0));
    EXPECT_FALSE(result.keepCallback());
    EXPECT_EQ(VLMPluginResult::statusText(MALFORMED_URL), "Malformed url");
    EXPECT_EQ(VLMPluginResult::statusText(ERROR), "Error");
}

} // namespace
} // namespace tessarin
