/*
 * Drives a globalization plugin through a test host and checks each single answer's status and
 * message against literal expectations. Each fixture first clears six locale and time-zone
 * variables through Environment, sets LANG and TZ, then starts the plugin; formats are fixed when
 * the plugin starts on its first command, while the locale name, first weekday and time zone
 * follow the live environment. Parameterized cases compare date and number formatting and parsing
 * in a US and a German locale, and other tests cover time zones, preferred language, missing or
 * malformed options, and SystemLocale's mapping of POSIX locale names.
 */
#include "plugins/storage/globalization/SystemLocale.h"
#include "plugins/storage/globalization/VLMGlobalization.h"
#include "tests/plugins/storage/PluginAnswers.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>

namespace tessarin::testing {
namespace {

// Sets locale and time-zone variables for one test and restores them afterwards.
class Environment {
public:
    // Saves only the variables that are set, then unsets all six, so each test starts with none of
    // them.
    Environment() {
        for (const char* name : kNames)
            if (const char* value = std::getenv(name)) saved_[name] = value;
        for (const char* name : kNames)
            ::unsetenv(name);
    }
    // Unsets all six, then restores only the saved ones, so a variable that was unset before the
    // test ends unset again.
    ~Environment() {
        for (const char* name : kNames)
            ::unsetenv(name);
        for (const auto& [name, value] : saved_)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    // A null value unsets the variable, which lets the case tables leave LANGUAGE or LC_MESSAGES
    // out.
    void set(const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }

private:
    static constexpr const char* kNames[] = {"LANG", "LANGUAGE", "LC_ALL", "LC_TIME", "LC_MESSAGES", "TZ"};
    std::map<std::string, std::string> saved_;
};

class GlobalizationFixture {
protected:
    // Each call replaces host_ with a new host and plugin, so a second call gives a plugin that
    // takes the locale anew.
    void startPlugin() {
        host_ = TestHost::make();
        host_->addPlugin<VLMGlobalization>("Globalization", "VLMGlobalization");
    }

    // Expects one final answer (no kept callback); when none comes, a default Answer is returned
    // so that later checks fail instead of dereferencing nothing.
    Answer ask(const std::string& action, const Array& arguments) {
        auto answer = call(*host_, "Globalization", action, arguments);
        EXPECT_TRUE(answer.has_value()) << action;
        if (!answer) return {};
        EXPECT_FALSE(answer->keepCallback);
        return *answer;
    }
    // The "value" of a successful answer.
    Value value(const std::string& action, const Array& arguments = {}) {
        Answer answer = ask(action, arguments);
        EXPECT_EQ(answer.status, OK) << action << " " << json::toJson(answer.message);
        const Value* found = answer.message.find("value");
        return found ? *found : Value();
    }

    // Declared before host_, so host_ is destroyed first and the plugin is gone before the
    // environment is restored.
    Environment env_;
    std::shared_ptr<TestHost> host_;
};

Value options(Dict entries) {
    return Value(std::move(entries));
}

// Answers that differ by locale, for dates at 1970-01-01 00:00 UTC and a few numbers.
struct LocaleCase {
    const char* lang;
    const char* localeName;
    const char* longDate;
    const char* shortDateAndTime;
    const char* marchDateTime; // a short date and time in March 2021 as the locale writes it
    const char* firstShortWeekday;
    const char* firstMonth;
    const char* percentOfHalf;
    const char* decimal;
    const char* currency;
    const char* decimalSeparator;
    const char* groupingSeparator;
    int firstDayOfWeek;
};

// Makes gtest print a case as its LANG value instead of the struct's raw bytes.
void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.lang; }

class GlobalizationLocaleTest : public GlobalizationFixture, public ::testing::TestWithParam<LocaleCase> {
protected:
    // The environment is set before startPlugin because the plugin keeps the formats of the locale
    // in force when it starts.
    void SetUp() override {
        env_.set("LANG", GetParam().lang);
        env_.set("TZ", "UTC");
        startPlugin();
    }
};

TEST_P(GlobalizationLocaleTest, FormatsDatesTheLocalesWay) {
    const LocaleCase& c = GetParam();
    EXPECT_EQ(value("getLocaleName"), Value(c.localeName));
    EXPECT_EQ(value("dateToString",
                    {options({{"date", 0},
                              {"options", options({{"formatLength", "long"}, {"selector", "date"}})}})}),
              Value(c.longDate));
    // A length without a selector keeps the short date and time.
    EXPECT_EQ(
        value("dateToString", {options({{"date", 0.0}, {"options", options({{"formatLength", "long"}})}})}),
        Value(c.shortDateAndTime));

    Answer parsed = ask("stringToDate", {options({{"dateString", c.marchDateTime}})});
    ASSERT_EQ(parsed.status, OK) << json::toJson(parsed.message);
    // March comes back as month 2, so the month number counts from 0.
    EXPECT_EQ(parsed.message, Value(dict({{"year", 2021},
                                          {"month", 2},
                                          {"day", 15},
                                          {"hour", 10},
                                          {"minute", 30},
                                          {"second", 0},
                                          {"millisecond", 0}})));

    Value days =
        value("getDateNames", {options({{"options", options({{"type", "narrow"}, {"item", "days"}})}})});
    ASSERT_TRUE(days.isArray());
    EXPECT_EQ(days.asArray().size(), 7u);
    EXPECT_EQ(days.asArray().front(), Value(c.firstShortWeekday));
    // Empty options give the 12 wide month names, starting with "January" or "Januar".
    Value months = value("getDateNames", {options({})});
    ASSERT_TRUE(months.isArray());
    EXPECT_EQ(months.asArray().size(), 12u);
    EXPECT_EQ(months.asArray().front(), Value(c.firstMonth));
    EXPECT_EQ(value("getFirstDayOfWeek"), Value(c.firstDayOfWeek));
}

TEST_P(GlobalizationLocaleTest, FormatsAndParsesNumbersTheLocalesWay) {
    const LocaleCase& c = GetParam();
    auto typed = [](const char* type) { return options({{"type", type}}); };
    // 0.5 as a percent is "50%", or "50 %" with a no-break space in German; plain 1234.5 keeps one
    // fraction digit while currency shows two.
    EXPECT_EQ(value("numberToString", {options({{"number", 0.5}, {"options", typed("percent")}})}),
              Value(c.percentOfHalf));
    EXPECT_EQ(value("numberToString", {options({{"number", 1234.5}})}), Value(c.decimal));
    EXPECT_EQ(value("numberToString", {options({{"number", 1234.5}, {"options", typed("currency")}})}),
              Value(c.currency));

    // Each formatted string parses back to the original number, so formatting and parsing agree in
    // both locales.
    EXPECT_EQ(value("stringToNumber", {options({{"numberString", c.decimal}})}), Value(1234.5));
    EXPECT_EQ(
        value("stringToNumber", {options({{"numberString", c.currency}, {"options", typed("currency")}})}),
        Value(1234.5));
    EXPECT_EQ(value("stringToNumber",
                    {options({{"numberString", c.percentOfHalf}, {"options", typed("percent")}})}),
              Value(0.5));

    Answer pattern = ask("getNumberPattern", {options({{"options", typed("percent")}})});
    ASSERT_EQ(pattern.status, OK);
    EXPECT_EQ(*pattern.message.find("symbol"), Value("%"));
    EXPECT_EQ(*pattern.message.find("decimal"), Value(c.decimalSeparator));
    EXPECT_EQ(*pattern.message.find("grouping"), Value(c.groupingSeparator));
    EXPECT_EQ(*pattern.message.find("negative"), Value("-"));
    EXPECT_EQ(*pattern.message.find("positive"), Value("+"));
    Answer decimal = ask("getNumberPattern", {options({})});
    // The decimal pattern has no symbol and 0 fraction digits.
    EXPECT_EQ(*decimal.message.find("symbol"), Value(""));
    EXPECT_EQ(*decimal.message.find("fraction"), Value(0));

    // The yen has no minor unit, so fraction and rounding are 0; the pattern holds the generic
    // currency sign ¤, not a particular currency's symbol. The euro has two fraction digits.
    Answer yen = ask("getCurrencyPattern", {options({{"currencyCode", "JPY"}})});
    ASSERT_EQ(yen.status, OK);
    EXPECT_EQ(*yen.message.find("code"), Value("JPY"));
    EXPECT_EQ(*yen.message.find("fraction"), Value(0));
    EXPECT_EQ(yen.message.find("rounding")->numberOr(-1), 0.0);
    EXPECT_EQ(*yen.message.find("decimal"), Value(c.decimalSeparator));
    EXPECT_NE(yen.message.find("pattern")->stringOr("").find("¤"), std::string::npos);
    Answer euro = ask("getCurrencyPattern", {options({{"currencyCode", "EUR"}})});
    EXPECT_EQ(*euro.message.find("fraction"), Value(2));
}

// The name generator keeps the first five characters of LANG, for example "de_DE.UTF-8" gives
// "de_DE", a valid gtest name.
INSTANTIATE_TEST_SUITE_P(Locales, GlobalizationLocaleTest,
                         ::testing::Values(LocaleCase{"en_US.UTF-8", "en-US", "January 1, 1970",
                                                      "1/1/70, 12:00\u202fAM", "3/15/21, 10:30 AM", "Sun",
                                                      "January", "50%", "1,234.5", "$1,234.50", ".", ",", 1},
                                           LocaleCase{"de_DE.UTF-8", "de-DE", "1. Januar 1970",
                                                      "01.01.70, 00:00", "15.03.21, 10:30", "So.", "Januar",
                                                      "50\u00a0%", "1.234,5", "1.234,50\u00a0€", ",", ".",
                                                      2}),
                         [](const auto& info) { return std::string(info.param.lang).substr(0, 5); });

class GlobalizationTest : public GlobalizationFixture, public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("LANG", "en_US.UTF-8");
        // Berlin is UTC+1 in winter, so date 0 formats as 1:00 AM in the tests below.
        env_.set("TZ", "Europe/Berlin");
        startPlugin();
    }
};

TEST_F(GlobalizationTest, FormatsFollowTheLocaleTakenAtStart) {
    EXPECT_EQ(value("getLocaleName"), Value("en-US")); // the plugin starts on its first command
    // Changing LANG after the first command leaves number formats in English while the locale name
    // and first weekday switch to German; only a restarted plugin formats "1.234,5".
    env_.set("LANG", "de_DE.UTF-8");
    // Formats keep the starting locale; the locale name and the first weekday follow the live one.
    EXPECT_EQ(value("numberToString", {options({{"number", 1234.5}})}), Value("1,234.5"));
    EXPECT_EQ(value("getLocaleName"), Value("de-DE"));
    EXPECT_EQ(value("getFirstDayOfWeek"), Value(2));
    startPlugin();
    EXPECT_EQ(value("numberToString", {options({{"number", 1234.5}})}), Value("1.234,5"));
}

TEST_F(GlobalizationTest, TimeZoneAndDaylightSaving) {
    Answer pattern =
        ask("getDatePattern",
            {options({{"options", options({{"formatLength", "short"}, {"selector", "date"}})}})});
    ASSERT_EQ(pattern.status, OK) << json::toJson(pattern.message);
    EXPECT_EQ(*pattern.message.find("pattern"), Value("M/d/yy"));
    EXPECT_EQ(*pattern.message.find("iana_timezone"), Value("Europe/Berlin"));
    // The DST offset depends on when the test runs, so either 0 or 3600 is accepted; in summer
    // utc_offset is 3600 + 3600 = 7200.
    double dst = pattern.message.find("dst_offset")->numberOr(-1);
    EXPECT_TRUE(dst == 0 || dst == 3600) << dst;
    EXPECT_EQ(*pattern.message.find("utc_offset"), Value(3600 + static_cast<int>(dst)));
    EXPECT_FALSE(pattern.message.find("timezone")->stringOr("").empty());

    Answer time = ask("getDatePattern",
                      {options({{"options", options({{"formatLength", "full"}, {"selector", "time"}})}})});
    // A full time pattern contains no year field.
    EXPECT_EQ(time.message.find("pattern")->stringOr("").find('y'), std::string::npos);

    auto dstAt = [&](double milliseconds) {
        Answer answer = ask("isDayLightSavingsTime", {options({{"date", milliseconds}})});
        EXPECT_EQ(answer.status, OK);
        return answer.message.find("dst") ? *answer.message.find("dst") : Value();
    };
    // Milliseconds since 1970: the July date falls in Berlin summer time, the January date does
    // not.
    EXPECT_EQ(dstAt(1625097600000.0), Value(true));  // 2021-07-01
    EXPECT_EQ(dstAt(1609459200000.0), Value(false)); // 2021-01-01
    // The last script date.
    EXPECT_EQ(value("dateToString",
                    {options({{"date", 8.64e15},
                              {"options", options({{"formatLength", "long"}, {"selector", "date"}})}})}),
              Value("September 13, 275760"));

    // The machine's zone at the time of the call.
    env_.set("TZ", "Asia/Tokyo");
    EXPECT_EQ(value("dateToString", {options({{"date", 0}, {"options", options({{"selector", "time"}})}})}),
              Value("9:00\u202fAM"));
}

TEST_F(GlobalizationTest, PreferredLanguage) {
    struct Case {
        const char* language; // LANGUAGE
        const char* lang;     // LANG
        const char* messages; // LC_MESSAGES
        // A null expectation means the answer is ERROR with code 0 and "Unknown error".
        const char* expected; // nothing: "Unknown error"
    };
    const Case cases[] = {
        {nullptr, "en_GB.UTF-8", nullptr, "en-GB"},
        {"en", "en_GB.UTF-8", nullptr, "en-GB"}, // a bare language takes the locale's region
        {"de_AT:de", "en_US.UTF-8", nullptr, "de-AT"},
        {"fr", "C", nullptr, nullptr}, // LANGUAGE means nothing in the C locale
        {nullptr, "POSIX", nullptr, nullptr},
        {nullptr, "en_US.UTF-8", "ja_JP.UTF-8", "ja-JP"},
        {nullptr, "sr_RS.UTF-8@latin", nullptr, "sr-Latn-RS"},
        {"pt", "pt_BR.UTF-8@calendar", nullptr, "pt-BR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.language ? c.language : "-") << " " << c.lang);
        // All three variables are set on every pass, a null one unset, so no case inherits the
        // previous case's values.
        env_.set("LANGUAGE", c.language);
        env_.set("LANG", c.lang);
        env_.set("LC_MESSAGES", c.messages);
        Answer answer = ask("getPreferredLanguage", {});
        if (c.expected) {
            EXPECT_EQ(answer.status, OK);
            EXPECT_EQ(answer.message, Value(dict({{"value", c.expected}})));
        } else {
            EXPECT_EQ(answer.status, ERROR);
            EXPECT_EQ(answer.message, Value(dict({{"code", 0}, {"message", "Unknown error"}})));
        }
    }
    // C.UTF-8 gives a locale name, although plain C and POSIX give no preferred language above.
    env_.set("LANG", "C.UTF-8");
    EXPECT_EQ(value("getLocaleName"), Value("en-US-POSIX"));
}

TEST_F(GlobalizationTest, MissingOptionsAnswerNoOptionsGiven) {
    const char* actions[] = {"dateToString",   "stringToDate",          "getDatePattern",
                             "getDateNames",   "isDayLightSavingsTime", "numberToString",
                             "stringToNumber", "getNumberPattern",      "getCurrencyPattern"};
    // None of these argument lists has a dictionary first: empty, null, a number, a string, an
    // empty array.
    const Array argumentLists[] = {{}, {Value()}, {Value(5)}, {Value("options")}, {Value(Array{})}};
    for (const char* action : actions)
        for (const auto& arguments : argumentLists) {
            SCOPED_TRACE(::testing::Message() << action << " " << json::toJson(Value(arguments)));
            Answer answer = ask(action, arguments);
            EXPECT_EQ(answer.status, ERROR);
            EXPECT_EQ(answer.message, Value("no options given"));
        }
}

TEST_F(GlobalizationTest, WrongKindsAndMalformedInputAnswerTheActionsError) {
    auto error = [](int code, const char* message) {
        return Value(dict({{"code", code}, {"message", message}}));
    };
    std::string huge(100000, '9');
    struct Case {
        const char* action;
        Dict arguments;
        Value expected;
    };
    // Each action answers its own fixed code and message, whatever the fault: wrong kind, out of
    // range, empty, trailing text, bad UTF-8 bytes or 100,000 digits.
    const Case cases[] = {
        {"dateToString", {}, error(1, "Formatting error")},
        {"dateToString", dict({{"date", "0"}}), error(1, "Formatting error")},
        {"dateToString", dict({{"date", true}}), error(1, "Formatting error")},
        {"dateToString", dict({{"date", 1e300}}), error(1, "Formatting error")}, // beyond any script date
        {"dateToString", dict({{"date", -8.7e15}}), error(1, "Formatting error")},
        {"isDayLightSavingsTime", dict({{"date", 1e300}}), error(0, "Unknown error")},
        {"stringToDate", {}, error(2, "unable to parse")},
        {"stringToDate", dict({{"dateString", 20210315}}), error(2, "unable to parse")},
        {"stringToDate", dict({{"dateString", "not a date"}}), error(2, "unable to parse")},
        {"stringToDate", dict({{"dateString", "3/15/21, 10:30 AM and more"}}), error(2, "unable to parse")},
        {"stringToDate", dict({{"dateString", ""}}), error(2, "unable to parse")},
        {"stringToDate", dict({{"dateString", std::string("3/15/21, \xff\xfe")}}),
         error(2, "unable to parse")},
        {"stringToDate", dict({{"dateString", huge}}), error(2, "unable to parse")},
        {"isDayLightSavingsTime", {}, error(0, "Unknown error")},
        {"isDayLightSavingsTime", dict({{"date", "today"}}), error(0, "Unknown error")},
        {"numberToString", {}, error(1, "Unable to format")},
        {"numberToString", dict({{"number", "12"}}), error(1, "Unable to format")},
        {"stringToNumber", {}, error(2, "Unable to parse")},
        {"stringToNumber", dict({{"numberString", 12}}), error(2, "Unable to parse")},
        {"stringToNumber", dict({{"numberString", "12abc"}}), error(2, "Unable to parse")},
        {"stringToNumber", dict({{"numberString", ""}}), error(2, "Unable to parse")},
        {"stringToNumber", dict({{"numberString", huge}}), error(2, "Unable to parse")},
        {"getCurrencyPattern", {}, error(3, "Unable to get pattern")},
        {"getCurrencyPattern", dict({{"currencyCode", 840}}), error(3, "Unable to get pattern")},
        {"getCurrencyPattern", dict({{"currencyCode", "ZZZ"}}), error(3, "Unable to get pattern")},
        {"getCurrencyPattern", dict({{"currencyCode", "US"}}), error(3, "Unable to get pattern")},
        {"getCurrencyPattern", dict({{"currencyCode", "€€€"}}), error(3, "Unable to get pattern")},
    };
    for (const auto& c : cases) {
        // The trace is cut to 80 characters because the 100,000-digit cases would flood the
        // output.
        SCOPED_TRACE(::testing::Message()
                     << c.action << " " << json::toJson(Value(c.arguments)).substr(0, 80));
        Answer answer = ask(c.action, {Value(c.arguments)});
        EXPECT_EQ(answer.status, ERROR);
        EXPECT_EQ(answer.message, c.expected);
    }
}

TEST_F(GlobalizationTest, OptionsOfTheWrongKindKeepTheDefaults) {
    // Defaults: short date and time, months, wide names, decimal numbers.
    Dict wrongKinds = dict({{"formatLength", 4}, {"selector", Array{}}, {"type", true}, {"item", 2}});
    // Short date and time in Berlin at date 0, hence 1:00 AM.
    EXPECT_EQ(value("dateToString", {options({{"date", 0}, {"options", wrongKinds}})}),
              Value("1/1/70, 1:00\u202fAM"));
    // A bare string in place of the options dictionary is ignored too.
    EXPECT_EQ(value("dateToString", {options({{"date", 0}, {"options", "long"}})}),
              Value("1/1/70, 1:00\u202fAM"));
    Value months = value("getDateNames", {options({{"options", wrongKinds}})});
    ASSERT_TRUE(months.isArray());
    EXPECT_EQ(months.asArray().front(), Value("January"));
    EXPECT_EQ(value("numberToString", {options({{"number", 0.5}, {"options", wrongKinds}})}), Value("0.5"));
    // Unknown texts too.
    EXPECT_EQ(
        value("numberToString", {options({{"number", 0.5}, {"options", options({{"type", "money"}})}})}),
        Value("0.5"));
    Value days =
        value("getDateNames", {options({{"options", options({{"item", "days"}, {"type", "tiny"}})}})});
    ASSERT_TRUE(days.isArray());
    EXPECT_EQ(days.asArray().front(), Value("Sunday"));
}

// Codesets after '.' and "@euro" are dropped, "@latin" and "@cyrillic" become the Latn and Cyrl
// scripts, and C, C.UTF-8, POSIX and the empty name give no identifier.
TEST(SystemLocaleTest, ReadsPosixLocaleNames) {
    struct Case {
        const char* posix;
        std::optional<std::string> icu;
    };
    const Case cases[] = {
        {"de_DE.UTF-8", "de_DE"},
        {"de_DE@euro", "de_DE"},
        {"sr_RS.UTF-8@latin", "sr_Latn_RS"},
        {"uz_UZ@cyrillic", "uz_Cyrl_UZ"},
        {"ja_JP.eucJP", "ja_JP"},
        {"en", "en"},
        {"C", std::nullopt},
        {"C.UTF-8", std::nullopt},
        {"POSIX", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemLocale::icuIdentifierFor(c.posix), c.icu) << c.posix;
    // Hostile names give no identifier or a harmless one, never a crash.
    SystemLocale::icuIdentifierFor(std::string(10000, 'x'));
    SystemLocale::icuIdentifierFor("../../etc/passwd@@..");
}

} // namespace
} // namespace tessarin::testing
