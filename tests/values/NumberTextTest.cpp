/*
 * Checks that parseDouble accepts only text that is wholly one decimal number, surrounding spaces
 * allowed, and that leadingDouble reads a numeric prefix. It also checks that neither depends on a
 * comma-decimal locale.
 */
#include "values/NumberText.h"

#include "tests/support/CommaDecimalLocale.h"

#include <gtest/gtest.h>

namespace tessarin {
namespace {

TEST(NumberText, ReadsDecimalNotationOnly) {
    struct Case {
        const char* text;
        std::optional<double> whole;
        std::optional<double> leading;
    };
    // Hex, nan and infinity are never read: "0x10" yields only its leading 0, and overflow like
    // 1e999 is refused by both.
    const Case cases[] = {
        {"0.5", 0.5, 0.5},
        {"  -2.5e2 ", -250, -250},
        {"+.25", 0.25, 0.25},
        {"250px", std::nullopt, 250},
        {"1,5", std::nullopt, 1},
        {"", std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"-inf", std::nullopt, std::nullopt},
        {"Infinity", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, 0},
        {"1e999", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {".", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(numbers::parseDouble(c.text), c.whole) << c.text;
        EXPECT_EQ(numbers::leadingDouble(c.text), c.leading) << c.text;
    }
    EXPECT_EQ(numbers::leadingFloat("0.1"), 0.1f);
    // 1e39 is above the largest float.
    EXPECT_FALSE(numbers::leadingFloat("1e39")) << "beyond single precision";
}

TEST(NumberText, ReadsTheSameUnderACommaDecimalLocale) {
    testing::ScopedCommaDecimalLocale comma;
    if (!comma.active()) GTEST_SKIP() << "no de_DE.UTF-8 locale could be built here";
    EXPECT_EQ(numbers::parseDouble("0.5"), 0.5);
    EXPECT_EQ(numbers::leadingFloat("2.75 s"), 2.75f);
    // A comma is not read as the decimal point even under this locale.
    EXPECT_FALSE(numbers::parseDouble("0,5"));
}

} // namespace
} // namespace tessarin
