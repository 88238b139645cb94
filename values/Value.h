#pragma once
// The values that cross the bridge: the JSON kinds plus bytes. A `Value` is a plain value type (copies are
// deep); "absent" is modelled outside it with std::optional<Value>, so null and absent stay distinct.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessarin {

class Value;
using Array = std::vector<Value>;
using Dict = std::map<std::string, Value, std::less<>>;
using Bytes = std::vector<std::uint8_t>;

struct Null {
    bool operator==(const Null&) const = default;
};

class Value {
public:
    enum class Kind { Null, Bool, Int, Double, String, Array, Dict, Bytes };

    Value() = default;
    Value(Null) {}
    Value(std::nullptr_t) {}
    Value(bool b)
        : data_(b) {}
    Value(int i)
        : data_(std::int64_t{i}) {}
    Value(long i)
        : data_(std::int64_t{i}) {}
    Value(long long i)
        : data_(std::int64_t{i}) {}
    Value(unsigned i)
        : data_(std::int64_t{i}) {}
    // Unsigned 64-bit values above the signed range keep their magnitude as a double.
    Value(unsigned long i);
    Value(unsigned long long i)
        : Value(static_cast<unsigned long>(i)) {}
    Value(double d)
        : data_(d) {}
    Value(const char* s)
        : data_(std::string(s)) {}
    Value(std::string s)
        : data_(std::move(s)) {}
    Value(std::string_view s)
        : data_(std::string(s)) {}
    Value(Array a)
        : data_(std::move(a)) {}
    Value(Dict d)
        : data_(std::move(d)) {}
    Value(Bytes b)
        : data_(std::move(b)) {}

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInt() const { return kind() == Kind::Int; }
    bool isDouble() const { return kind() == Kind::Double; }
    bool isNumber() const { return isInt() || isDouble(); }
    bool isString() const { return kind() == Kind::String; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDict() const { return kind() == Kind::Dict; }
    bool isBytes() const { return kind() == Kind::Bytes; }

    // Checked accessors: the caller has tested the kind.
    bool asBool() const { return std::get<bool>(data_); }
    std::int64_t asInt() const { return std::get<std::int64_t>(data_); }
    double asDouble() const { return std::get<double>(data_); }
    const std::string& asString() const { return std::get<std::string>(data_); }
    const Array& asArray() const { return std::get<Array>(data_); }
    const Dict& asDict() const { return std::get<Dict>(data_); }
    const Bytes& asBytes() const { return std::get<Bytes>(data_); }
    std::string& asString() { return std::get<std::string>(data_); }
    Array& asArray() { return std::get<Array>(data_); }
    Dict& asDict() { return std::get<Dict>(data_); }
    Bytes& asBytes() { return std::get<Bytes>(data_); }

    // Lenient readers used by plugins: numbers and booleans convert into each other, anything else gives
    // the fallback.
    double numberOr(double fallback) const;
    std::int64_t intOr(std::int64_t fallback) const;
    bool boolOr(bool fallback) const;
    std::string stringOr(std::string fallback) const;

    // Dictionary member, or nullptr when this is not a dictionary or has no such key.
    const Value* find(std::string_view key) const;

    bool operator==(const Value& other) const = default;

    static const char* kindName(Kind kind);

private:
    std::variant<Null, bool, std::int64_t, double, std::string, Array, Dict, Bytes> data_;
};

using OptionalValue = std::optional<Value>;

// A dictionary literal helper: dict({{"code", 1}, {"message", "x"}}).
inline Dict dict(std::initializer_list<std::pair<const std::string, Value>> items) {
    return Dict(items);
}

} // namespace tessarin
