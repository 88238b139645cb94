// Binary data over the bridge scheme: command frames from the page, and answers held for collection.

#include "bridge/VLMBinaryChannel.h"
#include "bridge/VLMCommandDelegateImpl.h"
#include "bridge/VLMPluginResult.h"
#include "values/Json.h"

#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace tessarin {
namespace {

// A frame is the JSON entry text, one zero byte as a separator, then the raw binary parts that
// ArrayBuffer descriptors point into by offset and length.
Bytes frameOf(std::string_view text, std::string_view parts) {
    Bytes frame(text.begin(), text.end());
    frame.push_back(0);
    frame.insert(frame.end(), parts.begin(), parts.end());
    return frame;
}

TEST(BinaryChannel, FramesGiveTheirArgumentsAsBytes) {
    // The parts are seven bytes with an embedded zero, so the explicit length is needed. Offset 3
    // length 4 picks bytes 0 to 3, offset 0 length 3 picks abc, and offset 7 length 0 ends exactly
    // at the end and gives empty bytes.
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
    // In the last case the offset is the largest signed 64-bit value, so offset plus length
    // overflows; the frame must be refused, not wrapped to a small position inside the parts.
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
    // Each bad frame must give no entry and also carry a non-empty error text.
    for (const auto& c : cases) {
        auto frame = commandEntryFromFrame(c.frame);
        EXPECT_FALSE(frame.entry) << c.why;
        EXPECT_FALSE(frame.error.empty()) << c.why;
    }
}

// A ticket is 32 characters. take returns the held bytes once and then nothing, unknown tickets
// give nothing, and clear drops every held answer.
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

// MT19937-64's output function, undone: the generator state word behind an output.
std::uint64_t untemper(std::uint64_t y) {
    // Undoes the tempering steps in reverse order. The shifts of 43 and 37 are each at least half
    // the word, so one xor restores them.
    y ^= y >> 43;
    y ^= (y << 37) & 0xFFF7EEE000000000ull;
    // To invert y ^= (y << 17) & mask the code substitutes repeatedly. Each pass fixes 17 more
    // bits from the low end, so four passes cover all 64.
    std::uint64_t x = y;
    for (int i = 0; i < 4; ++i)
        x = y ^ ((x << 17) & 0x71D67FFFEDA60000ull);
    y = x;
    // The right shift by 29 is inverted the same way, fixing bits from the high end; three passes
    // cover 87 bits, more than 64.
    for (int i = 0; i < 3; ++i)
        x = y ^ ((x >> 29) & 0x5555555555555555ull);
    return x;
}

TEST(BinaryChannel, TicketsCannotBePredictedFromEarlierOnes) {
    // A seeded generator gives itself away: 312 outputs of a 64-bit Mersenne twister give its state and
    // so every later ticket. Tickets must come from the system's random source.
    VLMBinaryOutbox outbox;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> tickets;
    // 157 tickets give 314 outputs. The first 156 tickets supply the 312 state words, and the last
    // ticket is the one to predict.
    for (int i = 0; i < 157; ++i) {
        std::string ticket = outbox.hold(Bytes{});
        ASSERT_EQ(ticket.size(), 32u);
        // Each ticket is read as two 16-digit hexadecimal halves, one 64-bit draw each.
        tickets.emplace_back(std::stoull(ticket.substr(0, 16), nullptr, 16),
                             std::stoull(ticket.substr(16), nullptr, 16));
    }
    for (bool swapped : {false, true}) { // either order of the two draws in one ticket
        std::string state;
        for (int i = 0; i < 156; ++i) {
            auto [a, b] = tickets[static_cast<std::size_t>(i)];
            if (swapped) std::swap(a, b);
            state += std::to_string(untemper(a)) + " " + std::to_string(untemper(b)) + " ";
        }
        // Reading the 312 untempered words as the engine's text form sets its state, so its next
        // two outputs would be the draws behind the 157th ticket.
        std::mt19937_64 clone;
        std::istringstream(state) >> clone;
        std::uint64_t first = clone(), second = clone();
        if (swapped) std::swap(first, second);
        EXPECT_FALSE(first == tickets.back().first && second == tickets.back().second)
            << "the next ticket follows from the earlier ones";
    }
}

TEST(BinaryChannel, AnswersNameTicketsOnlyWhileTheOutboxIsOpen) {
    VLMBinaryOutbox outbox;
    auto result = VLMPluginResult::resultWithStatusMessageAsMultipart(OK, Array{Value(Bytes{'a'}), "x"});
    result.setKeepCallbackAsBool(true);
    // The outbox is not yet open, so the byte part is written inline as base64.
    std::string closed = VLMCommandDelegateImpl::callbackScript("cb1", &result, &outbox);
    EXPECT_NE(closed.find(R"({"VLMType":"ArrayBuffer","data":"YQ=="})"), std::string::npos) << closed;

    outbox.open();
    std::string script = VLMCommandDelegateImpl::callbackScript("cb1", &result, &outbox);
    ASSERT_EQ(outbox.heldCount(), 1u);
    std::size_t at = script.find(R"("ref":")");
    ASSERT_NE(at, std::string::npos) << script;
    // at + 7 skips the seven characters of "ref":" and lands on the 32-character ticket.
    EXPECT_EQ(outbox.take(script.substr(at + 7, 32)), Bytes{'a'});
    // The 1 after the message is the keep-callback flag set above; the plain answer below, whose
    // flag is not set, shows 0 there.
    EXPECT_NE(script.find(R"(,"x"]},1, 0))"), std::string::npos) << script;

    // Messages without bytes are written as they are.
    auto text = VLMPluginResult::resultWithStatusMessageAsString(OK, "plain");
    EXPECT_EQ(VLMCommandDelegateImpl::callbackScript("cb2", &text, &outbox),
              "velmora.require('velmora/exec').nativeCallback('cb2',1,\"plain\",0, 0)");
    EXPECT_EQ(outbox.heldCount(), 0u);
}

} // namespace
} // namespace tessarin
