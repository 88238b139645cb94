// Feeds arbitrary texts and option dictionaries to the locale plugin's parsers and formatters under
// locales with different scripts, digits and calendars. The first byte picks the locale and the way the
// rest is used: as the text to parse, or as JSON arguments for any action.
#include "plugins/storage/globalization/VLMGlobalization.h"
#include "values/Json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace {

using namespace tessarin;

const char* const kLocales[] = {"en_US.UTF-8", "de_DE.UTF-8", "ar_EG.UTF-8", "th_TH.UTF-8",
                                "ja_JP.UTF-8", "he_IL.UTF-8", "hi_IN.UTF-8", "C"};
const char* const kActions[] = {"dateToString",         "stringToDate",          "getDatePattern",
                                "getDateNames",         "isDayLightSavingsTime", "numberToString",
                                "stringToNumber",       "getNumberPattern",      "getCurrencyPattern",
                                "getPreferredLanguage", "getLocaleName",         "getFirstDayOfWeek"};
const char* const kSelectors[] = {"date", "time", "date and time"};
const char* const kTypes[] = {"decimal", "percent", "currency"};

std::vector<std::shared_ptr<VLMGlobalization>>& plugins() {
    static auto* list = [] {
        auto* made = new std::vector<std::shared_ptr<VLMGlobalization>>();
        ::setenv("TZ", "America/Sao_Paulo", 1);
        for (const char* locale : kLocales) {
            ::setenv("LANG", locale, 1);
            made->push_back(std::make_shared<VLMGlobalization>(nullptr));
        }
        return made;
    }();
    return *list;
}

void run(VLMGlobalization& plugin, const char* action, Array arguments) {
    VLMInvokedUrlCommand command(std::move(arguments), std::string("Globalization1"), "Globalization",
                                 action);
    if (const auto* invoke = plugin.findAction(action)) (*invoke)(command);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    auto& list = plugins();
    VLMGlobalization& plugin = *list[data[0] % list.size()];
    std::uint8_t mode = data[1];
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    if (mode < 128) {
        // The text to parse, with some options.
        Dict options =
            dict({{"formatLength", "full"}, {"selector", kSelectors[mode % 3]}, {"type", kTypes[mode % 3]}});
        run(plugin, "stringToDate", {Value(dict({{"dateString", text}, {"options", options}}))});
        run(plugin, "stringToNumber", {Value(dict({{"numberString", text}, {"options", options}}))});
        run(plugin, "getCurrencyPattern", {Value(dict({{"currencyCode", text.substr(0, 4)}}))});
        return 0;
    }
    // JSON arguments for any action.
    auto parsed = json::parse(text);
    if (!parsed.value) return 0;
    Array arguments = parsed.value->isArray() ? parsed.value->asArray() : Array{*parsed.value};
    run(plugin, kActions[mode % std::size(kActions)], std::move(arguments));
    return 0;
}
