#pragma once
// Puts the process into a locale that writes decimals with a comma (de_DE.UTF-8), as GTK does when the
// environment asks for one. The locale is compiled with localedef into a folder of its own (LOCPATH),
// so the machine needs no installed locales; where localedef is missing, active() is false and the
// test should skip.

#include <string>

namespace tessarin::testing {

class ScopedCommaDecimalLocale {
public:
    ScopedCommaDecimalLocale();
    ~ScopedCommaDecimalLocale();
    ScopedCommaDecimalLocale(const ScopedCommaDecimalLocale&) = delete;
    ScopedCommaDecimalLocale& operator=(const ScopedCommaDecimalLocale&) = delete;

    bool active() const { return active_; }

private:
    bool active_ = false;
    std::string previous_;
};

} // namespace tessarin::testing
