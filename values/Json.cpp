/*
 * Parses JSON text into Values and writes Values back as JSON. Parsing drives Boost.JSON's
 * basic_parser with Builder as its SAX handler, whose value and key stacks live in per-thread
 * scratch; parse runs parseStrict once and, only on failure, again on a copy whose unpaired
 * surrogate escapes were replaced. Writing goes through Writer, which recurses over the Value tree
 * and hands strings to appendQuoted. write, writePretty and writeMessage differ only in the
 * Writer's pretty flag and in where bytes may pass as base64. A failing write stops at the first
 * unrepresentable value and leaves partial output in `out`.
 */
#include "values/Json.h"

#include "values/Base64.h"

#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <vector>

namespace tessarin::json {
namespace {

using boost::json::error_code;
using sv = boost::json::string_view;

// Builds Values from SAX events on a flat stack: finished values are pushed, and a container's closing
// event moves its last n values (and keys) into it.
class Builder {
public:
    // Size limits the parser reads from its handler type; the largest size_t sets no bound,
    // leaving kMaxDepth as the only limit applied.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    // Kept per thread between parses so their capacity is reused.
    struct Scratch {
        std::vector<Value> values;
        std::vector<std::string> keys;
        std::string partial;
    };
    // One Scratch per thread, built on first use; every Builder on that thread binds to the same
    // three buffers.
    static Scratch& scratch() {
        thread_local Scratch s;
        return s;
    }
    // Clears the buffers but keeps their capacity, so a parse starts from empty stacks even after
    // an earlier parse failed midway and left values behind.
    Builder()
        : values(scratch().values)
        , keys(scratch().keys)
        , partial(scratch().partial) {
        values.clear();
        keys.clear();
        partial.clear();
    }

    std::vector<Value>& values;
    std::vector<std::string>& keys;
    std::string& partial;
    // Set only by on_double, so parseStrict can replace the parser's generic exponent message with
    // "Number out of range".
    bool numberOutOfRange = false;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_array_begin(error_code&) { return true; }
    bool on_object_begin(error_code&) { return true; }

    // Pops the array's n elements off the value stack in order and pushes the array in their
    // place. For [1,[2,3]] the stack grows to 1,2,3; the inner end (n 2) leaves 1,[2,3]; the outer
    // end (n 2) leaves the single value [1,[2,3]].
    bool on_array_end(std::size_t n, error_code&) {
        Array array;
        array.reserve(n);
        auto first = values.end() - static_cast<std::ptrdiff_t>(n);
        std::move(first, values.end(), std::back_inserter(array));
        values.erase(first, values.end());
        values.emplace_back(std::move(array));
        return true;
    }

    // Keys and values are pushed in step, so the last n of each stack pair up member by member. A
    // repeated key keeps its last value: {"a":1,"a":2} gives a = 2.
    bool on_object_end(std::size_t n, error_code&) {
        Dict object;
        auto firstValue = values.end() - static_cast<std::ptrdiff_t>(n);
        auto firstKey = keys.end() - static_cast<std::ptrdiff_t>(n);
        for (std::size_t i = 0; i < n; ++i)
            object.insert_or_assign(std::move(firstKey[static_cast<std::ptrdiff_t>(i)]),
                                    std::move(firstValue[static_cast<std::ptrdiff_t>(i)]));
        values.erase(firstValue, values.end());
        keys.erase(firstKey, keys.end());
        values.emplace_back(std::move(object));
        return true;
    }

    // Long strings, keys and numbers can arrive in pieces; every piece but the last is gathered in
    // `partial`, and the final event joins them through takePartial.
    bool on_string_part(sv s, std::size_t, error_code&) {
        partial.append(s.data(), s.size());
        return true;
    }
    bool on_string(sv s, std::size_t, error_code&) {
        values.emplace_back(takePartial(s));
        return true;
    }
    bool on_key_part(sv s, std::size_t, error_code&) {
        partial.append(s.data(), s.size());
        return true;
    }
    bool on_key(sv s, std::size_t, error_code&) {
        keys.push_back(takePartial(s));
        return true;
    }
    bool on_number_part(sv s, error_code&) {
        partial.append(s.data(), s.size());
        return true;
    }
    // Integers need no text, so the gathered number pieces are dropped here to keep them out of
    // the next number.
    bool on_int64(std::int64_t i, sv, error_code&) {
        partial.clear();
        values.emplace_back(i);
        return true;
    }
    // The Value constructor keeps this an integer up to the int64 maximum and turns larger values
    // into doubles.
    bool on_uint64(std::uint64_t u, sv, error_code&) {
        partial.clear();
        values.emplace_back(static_cast<unsigned long>(u));
        return true;
    }
    bool on_double(double d, sv s, error_code& ec) {
        // Re-read the number from its text: the result is the correctly rounded double.
        std::string text = takePartial(s);
        double exact = d;
        auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), exact);
        // If from_chars fails or stops short of the end, the parser's own value is kept.
        if (err != std::errc() || end != text.data() + text.size()) exact = d;
        // A non-finite result is refused with exponent_overflow; returning false stops the parse.
        if (!std::isfinite(exact)) {
            numberOutOfRange = true;
            ec = boost::json::error::exponent_overflow;
            return false;
        }
        values.emplace_back(exact);
        return true;
    }
    bool on_bool(bool b, error_code&) {
        values.emplace_back(b);
        return true;
    }
    bool on_null(error_code&) {
        values.emplace_back(nullptr);
        return true;
    }
    bool on_comment_part(sv, error_code&) { return true; }
    bool on_comment(sv, error_code&) { return true; }

private:
    // Returns the last piece alone when no earlier pieces were gathered. Otherwise it copies
    // rather than moves `partial`, so the thread's buffer keeps its capacity for the next string.
    std::string takePartial(sv last) {
        if (partial.empty()) return std::string(last.data(), last.size());
        partial.append(last.data(), last.size());
        std::string whole = partial;
        partial.clear();
        return whole;
    }
};

// Characters that need escaping inside a JSON string, plus every non-ASCII byte (checked for UTF-8).
constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[static_cast<std::size_t>(c)] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    return table;
}();

// Length of the valid UTF-8 sequence starting at p, or 0 when it is invalid.
std::size_t utf8Length(const unsigned char* p, const unsigned char* end) {
    // Lead bytes C2 to DF start two bytes, E0 to EF three, F0 to F4 four; C0, C1, continuation
    // bytes and F5 to FF are refused. cp collects the lead byte's payload bits.
    unsigned char c = p[0];
    std::size_t len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // Refuses a sequence cut off by the end of the text.
    if (static_cast<std::size_t>(end - p) < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Refuses overlong three- and four-byte forms, code points above U+10FFFF and UTF-16
    // surrogates. Example: E0 80 80 decodes to 0, below 0x800, so 0 is returned.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Serialises one Value tree into the caller's string; `error` holds the reason when write returns
// false.
class Writer {
public:
    Writer(std::string& out, bool pretty)
        : out_(out)
        , pretty_(pretty) {}
    std::string error;
    // A message to the page: bytes are written as the typed value where its runtime decodes them, as
    // the message itself and as the parts of a "MultiPart" message (this array).
    bool bytesAtTop = false;
    const Array* bytesParts = nullptr;

    // Recurses one level per container; depth sets indentation and marks the top level for
    // bytesAtTop. Returns false at the first value JSON cannot carry, leaving what was written so
    // far in the output.
    bool write(const Value& value, int depth) {
        switch (value.kind()) {
        case Value::Kind::Null:
            out_ += "null";
            return true;
        case Value::Kind::Bool:
            out_ += value.asBool() ? "true" : "false";
            return true;
        case Value::Kind::Int: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, value.asInt());
            out_.append(buf, r.ptr);
            return true;
        }
        case Value::Kind::Double: {
            double d = value.asDouble();
            if (!std::isfinite(d)) {
                error = "Invalid number value (infinite or not a number) in JSON write";
                return false;
            }
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, d);
            out_.append(buf, r.ptr);
            return true;
        }
        case Value::Kind::String:
            appendQuoted(out_, value.asString());
            return true;
        case Value::Kind::Bytes:
            // Bytes pass only as the top value of a message or as a direct element of the parts
            // array: a dict resets array_, so bytes inside a part's dict are still refused.
            if (!(depth == 0 && bytesAtTop) && !(bytesParts && array_ == bytesParts)) {
                error = "Invalid type (binary data) in JSON write";
                return false;
            }
            // Base64 needs no escaping: encoded straight into the output.
            out_ += R"({"VLMType":"ArrayBuffer","data":")";
            base64::appendEncoded(out_, value.asBytes());
            out_ += "\"}";
            return true;
        case Value::Kind::Array: {
            const Array& array = value.asArray();
            out_ += '[';
            bool first = true;
            // array_ names the innermost array being written; it is saved and restored so elements
            // after a nested container are checked against their own array.
            const Array* outer = array_;
            array_ = &array;
            for (const Value& element : array) {
                if (!first) out_ += ',';
                first = false;
                newline(depth + 1);
                if (!write(element, depth + 1)) return false;
            }
            array_ = outer;
            if (!array.empty()) newline(depth);
            out_ += ']';
            return true;
        }
        case Value::Kind::Dict: {
            const Dict& object = value.asDict();
            const Array* outer = array_;
            array_ = nullptr;
            out_ += '{';
            bool first = true;
            for (const auto& [key, element] : object) {
                if (!first) out_ += ',';
                first = false;
                newline(depth + 1);
                appendQuoted(out_, key);
                out_ += pretty_ ? " : " : ":";
                if (!write(element, depth + 1)) return false;
            }
            if (!object.empty()) newline(depth);
            out_ += '}';
            array_ = outer;
            return true;
        }
        }
        // Unreachable for the eight kinds handled above.
        return false;
    }

private:
    // Does nothing in compact mode; pretty mode starts a new line indented two spaces per level.
    void newline(int depth) {
        if (!pretty_) return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth) * 2, ' ');
    }
    std::string& out_;
    bool pretty_;
    const Array* array_ = nullptr; // the array whose elements are being written
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The UTF-16 unit of the escape (a backslash, "u", four hex digits) at `at`, or -1.
long escapedUnit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        int digit = hexValue(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// `text` with every escape of an unpaired UTF-16 surrogate replaced by U+FFFD, or nothing when it has
// none. Script engines write half an emoji (cut by substring) that way, and the parser refuses it.
std::optional<std::string> withoutLoneSurrogates(std::string_view text) {
    std::string out;
    bool changed = false;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') continue;
        long unit = escapedUnit(text, i);
        if (unit < 0xD800 || unit > 0xDFFF) {
            ++i; // any other escape: skip the escaped character
            continue;
        }
        long next = escapedUnit(text, i + 6);
        // A high surrogate followed by a low one is a valid pair; adding 11 plus the loop's 1
        // moves past both six-character escapes.
        if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            i += 11; // a pair
            continue;
        }
        out.append(text.substr(copied, i - copied));
        out += "\\ufffd";
        copied = i + 6;
        i += 5;
        changed = true;
    }
    if (!changed) return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

// Declared ahead so parse, outside the anonymous namespace, can call it.
ParseResult parseStrict(std::string_view text, bool allowScalar);

} // namespace

// When the repaired text also fails, the first attempt's error is returned, so its character
// position refers to the caller's text.
ParseResult parse(std::string_view text, bool allowScalar) {
    ParseResult result = parseStrict(text, allowScalar);
    if (result.value) return result;
    // Only refused texts are searched for unpaired surrogates, so well-formed ones pay nothing.
    if (auto repaired = withoutLoneSurrogates(text)) {
        ParseResult second = parseStrict(*repaired, allowScalar);
        if (second.value) return second;
    }
    return result;
}

namespace {
ParseResult parseStrict(std::string_view text, bool allowScalar) {
    boost::json::parse_options options;
    // Nesting past kMaxDepth is refused by the parser itself.
    options.max_depth = kMaxDepth;
    boost::json::basic_parser<Builder> parser(options);
    error_code ec;
    // more=false tells the parser the text is complete; `used` counts bytes consumed, so a valid
    // document followed by anything left over becomes extra_data.
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    ParseResult result;
    if (!ec && used < text.size()) ec = boost::json::error::extra_data;
    if (ec) {
        result.error = parser.handler().numberOutOfRange ? "Number out of range" : ec.message();
        result.error += " around character " + std::to_string(used);
        return result;
    }
    Value& top = parser.handler().values.back();
    if (!allowScalar && !top.isArray() && !top.isDict()) {
        result.error = "JSON text did not start with array or object";
        return result;
    }
    result.value = std::move(top);
    // Leaves the thread's scratch stack empty rather than holding the moved-from top value.
    parser.handler().values.clear();
    return result;
}
} // namespace

void appendQuoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Room for the quotes and the brackets that usually follow, so that a large string is not copied
    // again for the sake of one byte.
    out.reserve(out.size() + text.size() + 16);
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    // Each pass copies one run of bytes that need no escaping, then escapes the single byte or
    // sequence that stopped it.
    while (p < end) {
        // A run of bytes written as they are: plain ASCII and valid UTF-8 sequences other than the line
        // and paragraph separators; it is copied in one piece.
        const unsigned char* run = p;
        std::size_t len = 0;
        while (p < end) {
            if (!kSpecial[*p]) {
                ++p;
                continue;
            }
            // An ASCII byte flagged in kSpecial ends the run; a non-ASCII byte is checked as UTF-8
            // and ends the run only when invalid or a separator (E2 80 A8 is U+2028, E2 80 A9 is
            // U+2029).
            if (*p < 0x80) break;
            len = utf8Length(p, end);
            if (len == 0 || (len == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)))
                break;
            p += len;
        }
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p == end) break;
        unsigned char c = *p;
        if (c >= 0x80) {
            // len holds utf8Length of the byte that stopped the run: 0 means invalid UTF-8,
            // replaced one byte at a time, so two bad bytes give two U+FFFD escapes.
            if (len == 0) {
                out += "\\ufffd";
                ++p;
            } else {
                // Line and paragraph separators end a line in older script parsers; escape them.
                out += p[2] == 0xA8 ? "\\u2028" : "\\u2029";
                p += 3;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        ++p;
    }
    out += '"';
}

// write and writePretty differ only in the pretty flag; neither lets bytes through.
bool write(const Value& value, std::string& out, std::string* error) {
    Writer writer(out, false);
    bool ok = writer.write(value, 0);
    if (!ok && error) *error = writer.error;
    return ok;
}

bool writePretty(const Value& value, std::string& out, std::string* error) {
    Writer writer(out, true);
    bool ok = writer.write(value, 0);
    if (!ok && error) *error = writer.error;
    return ok;
}

bool writeMessage(const Value& value, std::string& out, std::string* error) {
    Writer writer(out, false);
    writer.bytesAtTop = true;
    // The parts array counts only when VLMType is the string "MultiPart" and messages is an array;
    // otherwise only top-level bytes pass.
    if (const Value* type = value.find("VLMType");
        type && type->isString() && type->asString() == "MultiPart")
        if (const Value* parts = value.find("messages"); parts && parts->isArray())
            writer.bytesParts = &parts->asArray();
    bool ok = writer.write(value, 0);
    if (!ok && error) *error = writer.error;
    return ok;
}

std::string toJson(const Value& value) {
    std::string out;
    // Any failure discards the partial output and yields the single word null, not a document with
    // only the bad parts nulled.
    if (!write(value, out)) out = "null";
    return out;
}

} // namespace tessarin::json
