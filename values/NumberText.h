#pragma once
// Decimal numbers in text, read the same under every locale (GTK sets the process locale from the
// environment, and a comma-decimal locale would read "0.5" as 0 with the C library's readers). Only
// decimal notation counts: "nan", "inf", hexadecimal and out-of-range numbers are no numbers.

#include <optional>
#include <string_view>

namespace tessarin::numbers {

// The whole text (white space around it allowed) as a finite decimal number: an optional sign, digits
// with an optional decimal point, an optional exponent.
std::optional<double> parseDouble(std::string_view text);

// The decimal number the text starts with, after leading white space ("250px" reads 250); nothing when
// it does not start with one.
std::optional<double> leadingDouble(std::string_view text);
// The same in single precision ("1e39" does not fit and is nothing).
std::optional<float> leadingFloat(std::string_view text);

} // namespace tessarin::numbers
