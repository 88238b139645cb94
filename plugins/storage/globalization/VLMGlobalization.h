#pragma once
// Locale questions of the page, and dates, numbers and currencies formatted and parsed the way the
// user's locale does, over ICU. Formats follow the locale taken when the plugin started; the preferred
// language, the locale name and the first day of the week follow the live settings. Dates use the
// machine's time zone at the time of the call. Main thread.

#include "bridge/VLMPlugin.h"

#include <memory>
#include <optional>
#include <string>
#include <unicode/locid.h>

namespace tessarin {

class VLMGlobalization : public VLMPlugin {
public:
    explicit VLMGlobalization(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);

    void pluginInitialize() override;

    void getPreferredLanguage(const VLMInvokedUrlCommand& command);
    void getLocaleName(const VLMInvokedUrlCommand& command);
    void dateToString(const VLMInvokedUrlCommand& command);
    void stringToDate(const VLMInvokedUrlCommand& command);
    void getDatePattern(const VLMInvokedUrlCommand& command);
    void getDateNames(const VLMInvokedUrlCommand& command);
    void isDayLightSavingsTime(const VLMInvokedUrlCommand& command);
    void getFirstDayOfWeek(const VLMInvokedUrlCommand& command);
    void numberToString(const VLMInvokedUrlCommand& command);
    void stringToNumber(const VLMInvokedUrlCommand& command);
    void getNumberPattern(const VLMInvokedUrlCommand& command);
    void getCurrencyPattern(const VLMInvokedUrlCommand& command);

    const icu::Locale& currentLocale() const { return currentLocale_; }

private:
    // Argument 0 as a dictionary; otherwise answers "no options given" and gives nullptr.
    const Dict* optionsOrAnswer(const VLMInvokedUrlCommand& command);
    void answerValue(const VLMInvokedUrlCommand& command, Value value);
    void answerError(const VLMInvokedUrlCommand& command, int code, const char* message);

    icu::Locale currentLocale_;
};

} // namespace tessarin
