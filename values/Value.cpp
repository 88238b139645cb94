/*
 * Implements Value's out-of-line members: the unsigned constructor that falls back to double
 * beyond the int64 range, the lenient readers that convert between numbers and booleans,
 * dictionary lookup and a display name per kind.
 */
#include "values/Value.h"

#include <cstdlib>
#include <limits>

namespace tessarin {

// Example: 2^63 exceeds the int64 maximum by one and is stored as the double
// 9.223372036854775808e18; 42 stays an integer.
Value::Value(unsigned long i) {
    if (i <= static_cast<unsigned long>(std::numeric_limits<std::int64_t>::max()))
        data_ = static_cast<std::int64_t>(i);
    else
        data_ = static_cast<double>(i);
}

double Value::numberOr(double fallback) const {
    switch (kind()) {
    case Kind::Int:
        return static_cast<double>(asInt());
    case Kind::Double:
        return asDouble();
    case Kind::Bool:
        return asBool() ? 1.0 : 0.0;
    default:
        return fallback;
    }
}

std::int64_t Value::intOr(std::int64_t fallback) const {
    switch (kind()) {
    case Kind::Int:
        return asInt();
    case Kind::Double: {
        double d = asDouble();
        // The bound sits below 2^63 (about 9.223e18) so the cast stays defined, and the negated
        // test also sends NaN to the fallback. Example: 1e19 gives the fallback, 3.9 gives 3 since
        // the cast truncates.
        if (!(d >= -9.2e18 && d <= 9.2e18)) return fallback; // NaN and out of range
        return static_cast<std::int64_t>(d);
    }
    case Kind::Bool:
        return asBool() ? 1 : 0;
    default:
        return fallback;
    }
}

// Any non-zero number is true; NaN compares unequal to 0.0 and so reads true as well.
bool Value::boolOr(bool fallback) const {
    switch (kind()) {
    case Kind::Bool:
        return asBool();
    case Kind::Int:
        return asInt() != 0;
    case Kind::Double:
        return asDouble() != 0.0;
    default:
        return fallback;
    }
}

// Only strings count; numbers are not turned into text.
std::string Value::stringOr(std::string fallback) const {
    return isString() ? asString() : fallback;
}

// Lookup by string_view builds no string because Dict is ordered with std::less<>.
const Value* Value::find(std::string_view key) const {
    if (!isDict()) return nullptr;
    const Dict& d = asDict();
    auto it = d.find(key);
    return it == d.end() ? nullptr : &it->second;
}

const char* Value::kindName(Kind kind) {
    switch (kind) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return "boolean";
    case Kind::Int:
        return "integer";
    case Kind::Double:
        return "double";
    case Kind::String:
        return "text";
    case Kind::Array:
        return "array";
    case Kind::Dict:
        return "dictionary";
    case Kind::Bytes:
        return "bytes";
    }
    // Reached only for a value outside the enumeration.
    return "unknown";
}

} // namespace tessarin
