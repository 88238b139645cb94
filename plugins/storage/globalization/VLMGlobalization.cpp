/*
 * Answers the page's globalization actions with ICU. The constructor registers each handler by
 * action name. Most handlers take argument 0 as a dictionary through optionsOrAnswer, build a
 * fresh ICU formatter, calendar or time zone for that one call, and answer once, either with a
 * value, with a dictionary, or with an error code and message. Formats use currentLocale_, which
 * is set at construction and again in pluginInitialize, while the preferred language, the locale
 * name and the first day of the week read SystemLocale at each call. The helpers in the anonymous
 * namespace turn page options into ICU styles and refuse out-of-range dates and oversized texts
 * before ICU sees them.
 */
#include "plugins/storage/globalization/VLMGlobalization.h"

#include "plugins/storage/globalization/SystemLocale.h"

#include <cmath>
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/ucurr.h>

namespace tessarin {
namespace {

// ICU holds text as UTF-16; every string sent back to the page goes through this conversion to
// UTF-8.
std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// A text option; other kinds count as absent.
std::optional<std::string> textOption(const Dict* options, std::string_view key) {
    // A null options pointer is what dictOption gives when "options" is missing or not a
    // dictionary, so every option then falls back to its default.
    if (!options) return std::nullopt;
    auto it = options->find(key);
    if (it == options->end() || !it->second.isString()) return std::nullopt;
    return it->second.asString();
}

// The result may be null; it is passed straight on to textOption, dateStylesFrom or
// numberStyleFrom, which all accept null.
const Dict* dictOption(const Dict& arguments, std::string_view key) {
    auto it = arguments.find(key);
    return it != arguments.end() && it->second.isDict() ? &it->second.asDict() : nullptr;
}

// Only number values count, so a string such as "5" reads as absent rather than being converted.
std::optional<double> numberOption(const Dict& arguments, std::string_view key) {
    auto it = arguments.find(key);
    if (it == arguments.end() || !it->second.isNumber()) return std::nullopt;
    return it->second.numberOr(0);
}

// The page's dates are script dates: at most 10^8 days either side of 1970. Beyond that ICU would
// clamp the time and answer some other date.
constexpr double kMaxScriptDateMilliseconds = 8.64e15;

// No date or number is written this long; parsing a page's huge text would only stall the main thread.
constexpr std::size_t kMaxParsedTextBytes = 4096;

std::optional<UDate> dateOption(const Dict& arguments) {
    auto milliseconds = numberOption(arguments, "date");
    // The negated comparison also refuses NaN, because NaN <= x is false; for example, 1e16 gives
    // fabs 1e16 > 8.64e15 and so nullopt, and an infinite value is refused the same way.
    if (!milliseconds || !(std::fabs(*milliseconds) <= kMaxScriptDateMilliseconds)) return std::nullopt;
    return static_cast<UDate>(*milliseconds);
}

// Both parts default to short, so with no recognised selector the formatter writes both date and
// time.
struct DateStyles {
    icu::DateFormat::EStyle date = icu::DateFormat::kShort;
    icu::DateFormat::EStyle time = icu::DateFormat::kShort;
};

// "formatLength" is read before "selector", so that the length applies to the selected parts.
DateStyles dateStylesFrom(const Dict* options) {
    // The length only reaches the result through a recognised selector. "long" with "date" gives
    // {kLong, kNone}, but "long" with no selector still gives {kShort, kShort}, and an unknown
    // length stays kShort.
    DateStyles styles;
    icu::DateFormat::EStyle style = icu::DateFormat::kShort;
    if (auto length = textOption(options, "formatLength")) {
        if (*length == "short")
            style = icu::DateFormat::kShort;
        else if (*length == "medium")
            style = icu::DateFormat::kMedium;
        else if (*length == "long")
            style = icu::DateFormat::kLong;
        else if (*length == "full")
            style = icu::DateFormat::kFull;
    }
    if (auto selector = textOption(options, "selector")) {
        if (*selector == "date")
            styles = {style, icu::DateFormat::kNone};
        else if (*selector == "time")
            styles = {icu::DateFormat::kNone, style};
        else if (*selector == "date and time")
            styles = {style, style};
    }
    return styles;
}

// The host is asked at each call, so a change of the machine's zone shows at the next call; the
// caller owns the returned zone.
std::unique_ptr<icu::TimeZone> deviceTimeZone() {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::detectHostTimeZone());
}

// createDateTimeInstance can return null, and callers check for that. adoptTimeZone takes
// ownership, hence release(), and it makes the formatter use the host zone instead of ICU's
// default.
std::unique_ptr<icu::DateFormat> dateFormatter(const icu::Locale& locale, DateStyles styles) {
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(styles.date, styles.time, locale));
    if (formatter) {
        if (auto zone = deviceTimeZone()) formatter->adoptTimeZone(zone.release());
    }
    return formatter;
}

enum class NumberStyle { Decimal, Currency, Percent };

// An absent or unknown "type" keeps Decimal.
NumberStyle numberStyleFrom(const Dict* options) {
    NumberStyle style = NumberStyle::Decimal;
    if (auto type = textOption(options, "type")) {
        if (*type == "decimal")
            style = NumberStyle::Decimal;
        else if (*type == "currency")
            style = NumberStyle::Currency;
        else if (*type == "percent")
            style = NumberStyle::Percent;
    }
    return style;
}

// On an ICU failure this returns nullptr, and each caller turns that into its own error answer.
std::unique_ptr<icu::NumberFormat> numberFormatter(const icu::Locale& locale, NumberStyle style) {
    UNumberFormatStyle icuStyle = style == NumberStyle::Currency  ? UNUM_CURRENCY
                                  : style == NumberStyle::Percent ? UNUM_PERCENT
                                                                  : UNUM_DECIMAL;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> formatter(icu::NumberFormat::createInstance(locale, icuStyle, status));
    if (U_FAILURE(status)) return nullptr;
    return formatter;
}

// Whether `position` consumed all of `text` without an error.
bool parsedWhole(const icu::ParsePosition& position, const icu::UnicodeString& text) {
    // An index greater than 0 refuses empty text. Equality with the length refuses trailing text:
    // for "12abc" parsing stops before "abc", so the index 2 is not 5.
    return position.getErrorIndex() < 0 && position.getIndex() > 0 && position.getIndex() == text.length();
}

} // namespace

// icu::Locale copies the name, so the temporary string returned by currentLocaleIdentifier may end
// with the statement. Each registered name below is the action string the page sends.
VLMGlobalization::VLMGlobalization(const std::shared_ptr<VLMWebViewEngineProtocol>& engine)
    : VLMPlugin(engine)
    , currentLocale_(SystemLocale::currentLocaleIdentifier().c_str()) {
    registerAction("getPreferredLanguage", &VLMGlobalization::getPreferredLanguage);
    registerAction("getLocaleName", &VLMGlobalization::getLocaleName);
    registerAction("dateToString", &VLMGlobalization::dateToString);
    registerAction("stringToDate", &VLMGlobalization::stringToDate);
    registerAction("getDatePattern", &VLMGlobalization::getDatePattern);
    registerAction("getDateNames", &VLMGlobalization::getDateNames);
    registerAction("isDayLightSavingsTime", &VLMGlobalization::isDayLightSavingsTime);
    registerAction("getFirstDayOfWeek", &VLMGlobalization::getFirstDayOfWeek);
    registerAction("numberToString", &VLMGlobalization::numberToString);
    registerAction("stringToNumber", &VLMGlobalization::stringToNumber);
    registerAction("getNumberPattern", &VLMGlobalization::getNumberPattern);
    registerAction("getCurrencyPattern", &VLMGlobalization::getCurrencyPattern);
}

// Re-reads the locale so that formats follow the settings current when the plugin is initialized
// rather than when it was constructed.
void VLMGlobalization::pluginInitialize() {
    currentLocale_ = icu::Locale(SystemLocale::currentLocaleIdentifier().c_str());
}

// The pointer refers into the command's own arguments and is valid only as long as the command is.
// On failure the plain-string error has already been sent, so callers must return without
// answering again.
const Dict* VLMGlobalization::optionsOrAnswer(const VLMInvokedUrlCommand& command) {
    auto argument = command.argumentAtIndex(0);
    if (argument && argument->isDict()) return &command.arguments()[0].asDict();
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsString(ERROR, "no options given"), command);
    return nullptr;
}

// Wraps the value as {"value": value}.
void VLMGlobalization::answerValue(const VLMInvokedUrlCommand& command, Value value) {
    sendPluginResult(
        VLMPluginResult::resultWithStatusMessageAsDictionary(OK, dict({{"value", std::move(value)}})),
        command);
}

// Errors go out as a {"code", "message"} dictionary. Codes used here: 0 unknown, 1 formatting, 2
// parsing, 3 pattern.
void VLMGlobalization::answerError(const VLMInvokedUrlCommand& command, int code, const char* message) {
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(
                         ERROR, dict({{"code", code}, {"message", message}})),
                     command);
}

void VLMGlobalization::getPreferredLanguage(const VLMInvokedUrlCommand& command) {
    auto languages = SystemLocale::preferredLanguages();
    // SystemLocale gives an empty list when the messages locale is C or POSIX, and that case
    // answers code 0.
    if (languages.empty()) return answerError(command, 0, "Unknown error");
    std::string language = languages.front();
    // Only tags of one or two characters are extended. For example, "de" with the locale
    // "de_AT@euro" strips "@euro", finds the last '_' and appends "_AT", giving "de-AT". Longer
    // tags stay as they are.
    if (language.size() <= 2) {
        // A bare language takes the region (and variant) of the current locale.
        std::string identifier = SystemLocale::currentLocaleIdentifier();
        std::string_view base(identifier);
        base = base.substr(0, base.find('@'));
        if (auto underscore = base.rfind('_'); underscore != std::string_view::npos)
            language += base.substr(underscore);
    }
    // Turns ICU's underscores into the hyphens of a language tag.
    for (char& c : language)
        if (c == '_') c = '-';
    answerValue(command, language);
}

// Reads the live identifier rather than currentLocale_, so "en_US_POSIX" is answered as
// "en-US-POSIX".
void VLMGlobalization::getLocaleName(const VLMInvokedUrlCommand& command) {
    std::string identifier = SystemLocale::currentLocaleIdentifier();
    for (char& c : identifier)
        if (c == '_') c = '-';
    answerValue(command, identifier);
}

void VLMGlobalization::dateToString(const VLMInvokedUrlCommand& command) {
    const Dict* arguments = optionsOrAnswer(command);
    if (!arguments) return;
    // The date and the formatter are both built before either is checked, and either failure
    // answers the same code 1.
    auto date = dateOption(*arguments);
    auto formatter = dateFormatter(currentLocale_, dateStylesFrom(dictOption(*arguments, "options")));
    if (!date || !formatter) return answerError(command, 1, "Formatting error");
    icu::UnicodeString text;
    UErrorCode status = U_ZERO_ERROR;
    formatter->format(*date, text, nullptr, status);
    // Empty output is treated as a failure even when ICU reports success.
    if (U_FAILURE(status) || text.isEmpty()) return answerError(command, 1, "Formatting error");
    answerValue(command, utf8(text));
}

void VLMGlobalization::stringToDate(const VLMInvokedUrlCommand& command) {
    const Dict* arguments = optionsOrAnswer(command);
    if (!arguments) return;
    // The size limit counts UTF-8 bytes, before the text is converted, so oversized input never
    // reaches ICU.
    auto dateString = textOption(arguments, "dateString");
    // Uses the same styles as dateToString, so text written with given options can be read back
    // with the same options.
    auto formatter = dateFormatter(currentLocale_, dateStylesFrom(dictOption(*arguments, "options")));
    if (!dateString || dateString->size() > kMaxParsedTextBytes || !formatter)
        return answerError(command, 2, "unable to parse");

    // Lenient parsing tolerates small departures from the exact pattern, but parsedWhole still
    // demands that every character be consumed.
    formatter->setLenient(true);
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(*dateString);
    icu::ParsePosition position(0);
    UDate date = formatter->parse(text, position);
    if (!parsedWhole(position, text)) return answerError(command, 2, "unable to parse");

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(deviceTimeZone().release(), currentLocale_, status));
    if (U_FAILURE(status) || !calendar) return answerError(command, 2, "unable to parse");
    calendar->setTime(date, status);
    // Every call shares one status, and it is checked only once after all fields are read.
    auto field = [&](UCalendarDateFields which) { return calendar->get(which, status); };
    Dict components = dict({
        {"year", field(UCAL_YEAR)},
        {"month", field(UCAL_MONTH)}, // ICU counts months from 0 already
        {"day", field(UCAL_DATE)},
        {"hour", field(UCAL_HOUR_OF_DAY)},
        {"minute", field(UCAL_MINUTE)},
        {"second", field(UCAL_SECOND)},
        {"millisecond", 0},
    });
    if (U_FAILURE(status)) return answerError(command, 2, "unable to parse");
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(OK, std::move(components)),
                     command);
}

void VLMGlobalization::getDatePattern(const VLMInvokedUrlCommand& command) {
    const Dict* arguments = optionsOrAnswer(command);
    if (!arguments) return;
    // Only SimpleDateFormat can give its pattern; any other formatter, or a null one, answers code
    // 3.
    auto formatter = dateFormatter(currentLocale_, dateStylesFrom(dictOption(*arguments, "options")));
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(formatter.get());
    if (!simple) return answerError(command, 3, "Pattern error");
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    const icu::TimeZone& zone = simple->getTimeZone();

    UErrorCode status = U_ZERO_ERROR;
    int32_t rawOffset = 0, dstOffset = 0;
    // Offsets are taken for the current instant, given as UTC (local = false). The abbreviation
    // below is the daylight or standard name according to whether daylight time applies now.
    zone.getOffset(icu::Calendar::getNow(), false, rawOffset, dstOffset, status);
    icu::UnicodeString abbreviation, identifier;
    zone.getDisplayName(dstOffset != 0, icu::TimeZone::SHORT, currentLocale_, abbreviation);
    zone.getID(identifier);
    // A failure from getOffset, an empty pattern or an empty zone ID answers code 3.
    if (U_FAILURE(status) || pattern.isEmpty() || identifier.isEmpty())
        return answerError(command, 3, "Pattern error");

    // utc_offset is whole seconds by integer division: a raw offset of -18000000 plus a dst offset
    // of 3600000 gives -14400. dst_offset stays fractional, for example 3600.0.
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(
                         OK, dict({
                                 {"pattern", utf8(pattern)},
                                 {"timezone", utf8(abbreviation)},
                                 {"iana_timezone", utf8(identifier)},
                                 {"utc_offset", (rawOffset + dstOffset) / 1000},
                                 {"dst_offset", dstOffset / 1000.0},
                             })),
                     command);
}

void VLMGlobalization::getDateNames(const VLMInvokedUrlCommand& command) {
    const Dict* arguments = optionsOrAnswer(command);
    if (!arguments) return;
    const Dict* options = dictOption(*arguments, "options");
    // The defaults are month names and wide names; unknown values keep them.
    bool days = false, narrow = false;
    if (auto item = textOption(options, "item")) {
        if (*item == "months")
            days = false;
        else if (*item == "days")
            days = true;
    }
    if (auto type = textOption(options, "type")) {
        if (*type == "wide")
            narrow = false;
        else if (*type == "narrow")
            narrow = true;
    }

    // A full date formatter is built only to reach the locale's date symbols. The names array
    // belongs to those symbols, so the list is filled while formatter is alive.
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateInstance(icu::DateFormat::kFull, currentLocale_));
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(formatter.get());
    const icu::DateFormatSymbols* symbols = simple ? simple->getDateFormatSymbols() : nullptr;
    if (!symbols) return answerError(command, 0, "Unknown error");

    // The "narrow" option selects ICU's abbreviated names.
    auto width = narrow ? icu::DateFormatSymbols::ABBREVIATED : icu::DateFormatSymbols::WIDE;
    int32_t count = 0;
    const icu::UnicodeString* names = days
                                          ? symbols->getWeekdays(count, icu::DateFormatSymbols::FORMAT, width)
                                          : symbols->getMonths(count, icu::DateFormatSymbols::FORMAT, width);
    // Weekday lists are indexed by the calendar's day numbers: entry 0 is empty, Sunday is 1.
    int32_t first = days ? UCAL_SUNDAY : 0;
    Array list;
    for (int32_t i = first; names && i < count; ++i)
        list.emplace_back(utf8(names[i]));
    if (list.empty()) return answerError(command, 0, "Unknown error");
    answerValue(command, std::move(list));
}

void VLMGlobalization::isDayLightSavingsTime(const VLMInvokedUrlCommand& command) {
    const Dict* arguments = optionsOrAnswer(command);
    if (!arguments) return;
    // Applies the same date range as dateToString; an out-of-range date or a missing host zone
    // answers code 0.
    auto date = dateOption(*arguments);
    auto zone = deviceTimeZone();
    if (!date || !zone) return answerError(command, 0, "Unknown error");
    UErrorCode status = U_ZERO_ERROR;
    int32_t rawOffset = 0, dstOffset = 0;
    zone->getOffset(*date, false, rawOffset, dstOffset, status);
    if (U_FAILURE(status)) return answerError(command, 0, "Unknown error");
    // Daylight time counts as in effect whenever the zone gives a nonzero daylight offset at that
    // instant.
    sendPluginResult(
        VLMPluginResult::resultWithStatusMessageAsDictionary(OK, dict({{"dst", dstOffset != 0}})), command);
}

void VLMGlobalization::getFirstDayOfWeek(const VLMInvokedUrlCommand& command) {
    // Uses the live locale, not currentLocale_, so a change in the settings shows without
    // restarting the plugin.
    icu::Locale live(SystemLocale::currentLocaleIdentifier().c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(live, status));
    if (U_FAILURE(status) || !calendar) return answerError(command, 0, "Unknown error");
    UCalendarDaysOfWeek first = calendar->getFirstDayOfWeek(status);
    if (U_FAILURE(status)) return answerError(command, 0, "Unknown error");
    answerValue(command, static_cast<int>(first)); // ICU numbers the days 1 = Sunday to 7 = Saturday too
}

void VLMGlobalization::numberToString(const VLMInvokedUrlCommand& command) {
    const Dict* arguments = optionsOrAnswer(command);
    if (!arguments) return;
    auto formatter = numberFormatter(currentLocale_, numberStyleFrom(dictOption(*arguments, "options")));
    auto it = arguments->find("number");
    if (!formatter || it == arguments->end() || !it->second.isNumber())
        return answerError(command, 1, "Unable to format");

    icu::UnicodeString text;
    icu::FieldPosition ignored(icu::FieldPosition::DONT_CARE);
    UErrorCode status = U_ZERO_ERROR;
    // Integers go through the int64_t overload, so large integer values are formatted from their
    // own digits rather than after conversion to double.
    if (it->second.isInt())
        formatter->format(static_cast<int64_t>(it->second.asInt()), text, ignored, status);
    else
        formatter->format(it->second.asDouble(), text, ignored, status);
    if (U_FAILURE(status) || text.isEmpty()) return answerError(command, 1, "Unable to format");
    answerValue(command, utf8(text));
}

void VLMGlobalization::stringToNumber(const VLMInvokedUrlCommand& command) {
    const Dict* arguments = optionsOrAnswer(command);
    if (!arguments) return;
    NumberStyle style = numberStyleFrom(dictOption(*arguments, "options"));
    auto formatter = numberFormatter(currentLocale_, style);
    auto numberString = textOption(arguments, "numberString");
    // As in stringToDate, text over 4096 UTF-8 bytes is refused before parsing.
    if (!formatter || !numberString || numberString->size() > kMaxParsedTextBytes)
        return answerError(command, 2, "Unable to parse");
    // Only currency parsing is lenient; decimal and percent text must match the locale's format.
    if (style == NumberStyle::Currency) formatter->setLenient(true);

    icu::UnicodeString text = icu::UnicodeString::fromUTF8(*numberString);
    icu::Formattable result;
    icu::ParsePosition position(0);
    formatter->parse(text, result, position);
    if (!parsedWhole(position, text)) return answerError(command, 2, "Unable to parse");
    UErrorCode status = U_ZERO_ERROR;
    // getDouble also converts integer results, and NaN or infinite values are refused.
    double value = result.getDouble(status);
    if (U_FAILURE(status) || !std::isfinite(value)) return answerError(command, 2, "Unable to parse");
    answerValue(command, value);
}

void VLMGlobalization::getNumberPattern(const VLMInvokedUrlCommand& command) {
    const Dict* arguments = optionsOrAnswer(command);
    if (!arguments) return;
    NumberStyle style = numberStyleFrom(dictOption(*arguments, "options"));
    auto formatter = numberFormatter(currentLocale_, style);
    // Pattern, digits and symbols all require a DecimalFormat; any other formatter answers code 3.
    auto* decimal = dynamic_cast<icu::DecimalFormat*>(formatter.get());
    const icu::DecimalFormatSymbols* symbols = decimal ? decimal->getDecimalFormatSymbols() : nullptr;
    if (!symbols) return answerError(command, 3, "Pattern error");
    icu::UnicodeString pattern;
    decimal->toPattern(pattern);
    if (pattern.isEmpty()) return answerError(command, 3, "Pattern error");

    using Symbols = icu::DecimalFormatSymbols;
    // Only currency and percent styles have a symbol; the decimal style answers an empty string.
    std::string symbol = style == NumberStyle::Currency  ? utf8(symbols->getSymbol(Symbols::kCurrencySymbol))
                         : style == NumberStyle::Percent ? utf8(symbols->getSymbol(Symbols::kPercentSymbol))
                                                         : std::string();
    sendPluginResult(VLMPluginResult::resultWithStatusMessageAsDictionary(
                         OK, dict({
                                 {"pattern", utf8(pattern)},
                                 {"symbol", symbol},
                                 {"fraction", decimal->getMinimumFractionDigits()},
                                 {"rounding", decimal->getRoundingIncrement()},
                                 {"positive", utf8(symbols->getSymbol(Symbols::kPlusSignSymbol))},
                                 {"negative", utf8(symbols->getSymbol(Symbols::kMinusSignSymbol))},
                                 {"decimal", utf8(symbols->getSymbol(Symbols::kDecimalSeparatorSymbol))},
                                 {"grouping", utf8(symbols->getSymbol(Symbols::kGroupingSeparatorSymbol))},
                             })),
                     command);
}

void VLMGlobalization::getCurrencyPattern(const VLMInvokedUrlCommand& command) {
    const Dict* arguments = optionsOrAnswer(command);
    if (!arguments) return;
    auto code = textOption(arguments, "currencyCode");
    // ICU answers default figures for any three letters, so the code is first checked against the
    // currencies that exist or existed.
    if (!code || code->size() != 3) return answerError(command, 3, "Unable to get pattern");
    icu::UnicodeString isoCode = icu::UnicodeString::fromUTF8(*code);
    if (isoCode.length() != 3) return answerError(command, 3, "Unable to get pattern");
    // The ucurr functions take a null-terminated UTF-16 code, hence the fourth zero element.
    char16_t buffer[4] = {isoCode[0], isoCode[1], isoCode[2], 0};
    UErrorCode status = U_ZERO_ERROR;
    // The range U_DATE_MIN to U_DATE_MAX accepts a currency in use at any time. The fraction
    // digits and rounding increment come from ICU's currency data, not from the formatter.
    bool known = ucurr_isAvailable(buffer, U_DATE_MIN, U_DATE_MAX, &status);
    int32_t fraction = ucurr_getDefaultFractionDigits(buffer, &status);
    double rounding = ucurr_getRoundingIncrement(buffer, &status);
    if (U_FAILURE(status) || !known) return answerError(command, 3, "Unable to get pattern");

    auto formatter = numberFormatter(currentLocale_, NumberStyle::Currency);
    auto* decimal = dynamic_cast<icu::DecimalFormat*>(formatter.get());
    if (!decimal) return answerError(command, 3, "Unable to get pattern");
    // setCurrency's status is checked only after the symbols are set. The international currency
    // symbol is set to the code so the pattern refers to this currency.
    decimal->setCurrency(buffer, status);
    icu::DecimalFormatSymbols symbols(*decimal->getDecimalFormatSymbols());
    symbols.setSymbol(icu::DecimalFormatSymbols::kIntlCurrencySymbol, isoCode);
    decimal->setDecimalFormatSymbols(symbols);
    if (U_FAILURE(status)) return answerError(command, 3, "Unable to get pattern");
    icu::UnicodeString pattern;
    decimal->toPattern(pattern);

    using Symbols = icu::DecimalFormatSymbols;
    // The decimal and grouping answers use the monetary separators, which a locale may set apart
    // from its plain number separators.
    sendPluginResult(
        VLMPluginResult::resultWithStatusMessageAsDictionary(
            OK, dict({
                    {"pattern", utf8(pattern)},
                    {"code", *code},
                    {"fraction", fraction},
                    {"rounding", rounding},
                    {"decimal", utf8(symbols.getSymbol(Symbols::kMonetarySeparatorSymbol))},
                    {"grouping", utf8(symbols.getSymbol(Symbols::kMonetaryGroupingSeparatorSymbol))},
                })),
        command);
}

} // namespace tessarin
