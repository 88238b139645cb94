#pragma once
// JSON for the bridge: a parser that builds `Value`s straight from Boost.JSON's SAX events (numbers are
// re-read from their text so doubles round-trip exactly), and compact and pretty writers of our own.

#include "values/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessarin::json {

// Deeper documents are refused rather than risking the stack.
inline constexpr std::size_t kMaxDepth = 256;

struct ParseResult {
    std::optional<Value> value;
    std::string error; // set when value is empty
};

// Parses one JSON document. With allowScalar false the top level must be an array or object. Escapes of
// unpaired UTF-16 surrogates read as U+FFFD.
ParseResult parse(std::string_view text, bool allowScalar = true);

// Serialises `value`; fails (returns false with `error` set, `out` unspecified) for what JSON cannot
// carry: non-finite doubles and bytes.
bool write(const Value& value, std::string& out, std::string* error = nullptr);
bool writePretty(const Value& value, std::string& out, std::string* error = nullptr);

// As write, for a message to the page: the message's bytes, or the bytes among the parts of a "MultiPart"
// message, become the typed value {"VLMType":"ArrayBuffer","data":base64}. Bytes anywhere else fail
// like a non-finite double: the page's runtime would not decode them.
bool writeMessage(const Value& value, std::string& out, std::string* error = nullptr);

// Convenience for values known to be representable; unrepresentable parts become null.
std::string toJson(const Value& value);

// Appends `text` as a quoted JSON string (invalid UTF-8 becomes U+FFFD).
void appendQuoted(std::string& out, std::string_view text);

} // namespace tessarin::json
