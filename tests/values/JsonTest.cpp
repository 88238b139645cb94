/*
 * Checks the JSON reader and writer: every value kind, exact double round trips, and refusal of
 * malformed, too-deep and out-of-range text. It also covers unpaired surrogate escapes, and UTF-8
 * repair and escaping when writing. Further tests check that the bridge helpers log their fixed
 * failure texts and that the FIFO helpers keep order.
 */
#include "values/Json.h"

#include "bridge/VLMJsonHelpers.h"
#include "platform/Log.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace tessarin {
namespace {

TEST(Json, ParsesEveryKindAndWritesItBackCompactly) {
    const std::string text = R"([null,true,false,-42,1.5,"h\u00e9\"\n",[],{},{"b":[1,{"a":null}]}])";
    auto parsed = json::parse(text);
    ASSERT_TRUE(parsed.value) << parsed.error;
    const Array& a = parsed.value->asArray();
    EXPECT_TRUE(a[0].isNull());
    EXPECT_EQ(a[3], Value(-42));
    EXPECT_EQ(a[4], Value(1.5));
    EXPECT_EQ(a[5].asString(), "h\xc3\xa9\"\n");
    // The writer emits non-ASCII as raw UTF-8 and adds no whitespace.
    EXPECT_EQ(json::toJson(*parsed.value),
              R"([null,true,false,-42,1.5,"hé\"\n",[],{},{"b":[1,{"a":null}]}])");
}

TEST(Json, DoublesRoundTripExactly) {
    // Includes the smallest subnormal and the largest finite double.
    for (double d : {0.1, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, -2.5e-10, 123456789.123456789}) {
        std::string text = json::toJson(Value(d));
        auto back = json::parse(text);
        ASSERT_TRUE(back.value) << text;
        EXPECT_EQ(back.value->numberOr(0), d) << text;
    }
    // A long mantissa must be rounded correctly, not accumulated digit by digit.
    auto parsed = json::parse("0.30000000000000004440892098500626161694526672363281");
    EXPECT_EQ(parsed.value->asDouble(), 0.30000000000000004);
    // This integer lies beyond the signed 64-bit range, so it is read as a double instead of
    // overflowing.
    auto big = json::parse("18446744073709551615");
    EXPECT_TRUE(big.value->isDouble());
}

TEST(Json, RefusesMalformedTooDeepAndOutOfRange) {
    // Empty text, truncation, a missing colon, trailing text, an unterminated string, an exponent
    // beyond the double range, single quotes and a leading zero.
    const char* bad[] = {"", "[1,", "{\"a\" 1}", "[1] x", "\"unterminated", "[1e999]", "{'a':1}", "[01]"};
    for (const char* text : bad)
        EXPECT_FALSE(json::parse(text).value) << text;
    // Depth kMaxDepth is the deepest accepted; one more level is refused.
    std::string deep(json::kMaxDepth + 1, '[');
    deep += std::string(json::kMaxDepth + 1, ']');
    EXPECT_FALSE(json::parse(deep).value);
    std::string ok(json::kMaxDepth, '[');
    ok += std::string(json::kMaxDepth, ']');
    EXPECT_TRUE(json::parse(ok).value);
    // With the second argument false, a bare number at top level is refused, while arrays and
    // objects still parse that way below.
    EXPECT_FALSE(json::parse("5", false).value) << "objects only";
}

TEST(Json, UnpairedSurrogateEscapesReadAsReplacementCharacters) {
    // Half an emoji cut by substring, as a script engine's JSON writer escapes it.
    const struct {
        const char* json;
        const char* text;
    } cases[] = {
        {R"(["x\ud83d"])", "x\xef\xbf\xbd"},
        {R"(["\udc00y"])", "\xef\xbf\xbdy"},
        {R"(["\ud83d\ud83d\ude00"])", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
        {R"(["\ud83d\u0041"])", "\xef\xbf\xbd"
                                "A"},
        {R"(["\\ud83d", "\ud83d"])", "\\ud83d"}, // an escaped backslash starts no escape
        {R"({"\ud800":1})", nullptr},
    };
    // Each lone surrogate becomes one replacement character, while a valid pair right after it is
    // kept. The nullptr case only checks that an object key with a lone surrogate parses.
    for (const auto& c : cases) {
        auto parsed = json::parse(c.json, false);
        ASSERT_TRUE(parsed.value) << c.json << ": " << parsed.error;
        if (c.text) {
            EXPECT_EQ(parsed.value->asArray()[0].asString(), c.text) << c.json;
        }
    }
    EXPECT_EQ(json::parse(R"(["\\ud83d", "\ud83d"])").value->asArray()[1].asString(), "\xef\xbf\xbd");
    // The repaired key is stored as the replacement character and can be found by it.
    EXPECT_TRUE(json::parse(R"({"\ud800":1})").value->find("\xef\xbf\xbd"));
    // The rest of a refused text is still refused.
    EXPECT_FALSE(json::parse(R"(["\ud83d",])").value);
}

TEST(Json, WriterEscapesAndRepairsText) {
    std::string out;
    json::appendQuoted(out, std::string("a\x01/\t\xff\xe2\x80\xa8z", 9));
    EXPECT_EQ(out, R"("a\u0001/\t\ufffd\u2028z")");
    std::string error;
    // Infinity and raw bytes have no JSON form, so write reports failure.
    EXPECT_FALSE(json::write(Value(std::numeric_limits<double>::infinity()), out, &error));
    EXPECT_FALSE(json::write(Value(Array{Value(Bytes{1})}), out, &error));
}

// Valid multi-byte sequences are copied inside longer runs; each case puts the byte that ends a run
// somewhere else: after, before or between sequences, and at the very end of the text.
TEST(Json, WriterKeepsValidUtf8AndRepairsTheRestAnywhereInARun) {
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xc3\xa9 na\xc3\xafve", "\"caf\xc3\xa9 na\xc3\xafve\""},
        {"\xe2\x82\xac\xf0\x9f\x98\x80\"x", "\"\xe2\x82\xac\xf0\x9f\x98\x80\\\"x\""},
        {"a\xe2\x80\xa7"
         "b\xe2\x80\xa9"
         "c",
         "\"a\xe2\x80\xa7"
         "b\\u2029c\""},
        {"\xc3\xa9\xc3", "\"\xc3\xa9\\ufffd\""},                       // cut at the end
        {"x\xc0\xafy", "\"x\\ufffd\\ufffdy\""},                        // overlong
        {"\xed\xa0\x80\xc3\xa9", "\"\\ufffd\\ufffd\\ufffd\xc3\xa9\""}, // encoded surrogate
        {"\x80\n\xf4\x90\x80\x80", "\"\\ufffd\\n\\ufffd\\ufffd\\ufffd\\ufffd\""},
    };
    for (const auto& [text, quoted] : cases) {
        // Starting from "[" shows that appendQuoted appends to existing text.
        std::string out = "[";
        json::appendQuoted(out, text);
        EXPECT_EQ(out, "[" + quoted) << text;
    }
}

TEST(JsonHelpers, LogTheirFailuresWithTheFixedTexts) {
    LogCapture log;
    EXPECT_FALSE(vlm_JSONObject("[1,"));
    EXPECT_TRUE(log.contains("NSString JSONObject error: "));
    EXPECT_TRUE(log.contains(", Malformed Data: [1,"));
    EXPECT_FALSE(vlm_JSONString(Array{Value(std::nan(""))}));
    EXPECT_TRUE(log.contains("NSArray JSONString error: "));
    EXPECT_FALSE(vlm_JSONString(Dict{{"k", Value(Bytes{})}}));
    EXPECT_TRUE(log.contains("NSDictionary JSONString error: "));
    EXPECT_EQ(vlm_JSONFragment("7")->asInt(), 7);
    // Successful output is pretty-printed with two-space indents and " : " between key and value.
    EXPECT_EQ(*vlm_JSONString(Dict{{"a", 1}}), "{\n  \"a\" : 1\n}");
}

TEST(FifoHelpers, QueueInOrder) {
    std::deque<int> q;
    vlm_enqueue(q, 1);
    vlm_enqueue(q, 2);
    EXPECT_EQ(vlm_queueHead(q), 1);
    EXPECT_EQ(vlm_dequeue(q), 1);
    EXPECT_EQ(vlm_pop(q), 2);
    // Dequeuing an empty queue yields nullopt.
    EXPECT_EQ(vlm_dequeue(q), std::nullopt);
}

} // namespace
} // namespace tessarin
