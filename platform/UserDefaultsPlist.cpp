/*
 * Converts between a dictionary of Values and the XML property-list text stored for a
 * user-defaults domain. Writing builds the text by hand: appendEntry emits one member at
 * indentation level one, appendValue recurses through containers, indenting with tabs, and
 * appendText uses xmlCanHold to choose between escaped text and base64. Reading parses the buffer
 * in place with pugixml and walks it with Reader, whose dictionary and value methods call each
 * other and stop at kMaxDepth. Only the first error message is kept, and each failure returns
 * false up the chain. documentHead, documentTail and appendEntry let a caller assemble a document
 * from serialised pieces.
 */
#include "platform/UserDefaultsPlist.h"

#include "values/Base64.h"
#include "values/NumberText.h"

#include <charconv>
#include <cmath>
#include <pugixml.hpp>

namespace tessarin::plist {
namespace {

// kHead ends by opening the root dictionary and kTail closes it; members go in between, both in
// write and in a domain's gathered write.
constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
constexpr std::string_view kTail = "</dict>\n</plist>\n";

// Whether XML 1.0 can carry `text` as character data: valid UTF-8 with no forbidden code points.
bool xmlCanHold(std::string_view text) {
    // Bytes are read as unsigned so that lead-byte ranges compare correctly.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        unsigned c = s[i];
        if (c < 0x80) {
            // XML 1.0 forbids ASCII control characters other than tab, line feed and carriage
            // return; DEL (0x7F) is allowed.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t cp;
        // Lead bytes 0xC0 and 0xC1 are excluded because they can only start overlong two-byte
        // forms; bytes from 0xF5 up would encode values beyond U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is rejected.
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            // Adds six bits per continuation byte. For E2 82 AC, cp starts at 0x2, becomes 0x82,
            // then (0x82 << 6) | 0x2C = 0x20AC.
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong three- and four-byte forms are caught here; overlong two-byte forms were
        // already excluded by the lead-byte range.
        bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
        // Surrogate halves and the two noncharacters cannot appear in XML text, so such text goes
        // to base64.
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            return false;
        i += length;
    }
    return true;
}

// Copies each run between special characters with a single append: "a<b" appends "a", then "&lt;",
// then "b" after the loop. Quotes are not escaped because the text is only ever element content.
void appendEscaped(std::string& out, std::string_view text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* replacement;
        switch (text[i]) {
        case '&':
            replacement = "&amp;";
            break;
        case '<':
            replacement = "&lt;";
            break;
        case '>':
            replacement = "&gt;";
            break;
        // A character reference keeps a carriage return from being turned into a line feed by the
        // parser's line-end handling.
        case '\r':
            replacement = "&#13;";
            break;
        default:
            continue;
        }
        out.append(text, start, i - start);
        out += replacement;
        start = i + 1;
    }
    out.append(text, start);
}

// <tag>text</tag>, or <tag encoding="base64">...</tag> for text XML cannot hold.
void appendText(std::string& out, std::string_view tag, std::string_view text) {
    out += '<';
    out += tag;
    if (xmlCanHold(text)) {
        out += '>';
        appendEscaped(out, text);
    } else {
        out += " encoding=\"base64\">";
        // The raw bytes are base64-encoded; Reader::text decodes them when it sees the encoding
        // attribute.
        out += base64::encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    out += "</";
    out += tag;
    out += '>';
}

void appendIndent(std::string& out, int depth) {
    // One tab per nesting level.
    out.append(static_cast<std::size_t>(depth), '\t');
}

template <typename T> void appendNumber(std::string& out, T number) {
    char buffer[64];
    // to_chars without a format gives the shortest text that reads back as the same double, or the
    // plain decimal form of an integer; 64 bytes is enough for either.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, end);
}

// `depth` is the indentation of the line the value starts on: children go at depth + 1, and the
// closing tag at depth.
void appendValue(std::string& out, const Value& value, int depth) {
    switch (value.kind()) {
    case Value::Kind::Null:
        // Null writes nothing at all.
        break; // not storable; the caller checked
    case Value::Kind::Bool:
        out += value.asBool() ? "<true/>" : "<false/>";
        break;
    case Value::Kind::Int:
        out += "<integer>";
        appendNumber(out, value.asInt());
        out += "</integer>";
        break;
    case Value::Kind::Double: {
        double d = value.asDouble();
        out += "<real>";
        if (std::isnan(d))
            out += "nan";
        else if (std::isinf(d))
            out += d > 0 ? "+infinity" : "-infinity";
        else
            appendNumber(out, d);
        out += "</real>";
        break;
    }
    case Value::Kind::String:
        appendText(out, "string", value.asString());
        break;
    case Value::Kind::Bytes:
        out += "<data>";
        out += base64::encode(value.asBytes());
        out += "</data>";
        break;
    case Value::Kind::Array:
        // Empty containers use the self-closing form, so they leave no empty lines.
        if (value.asArray().empty()) {
            out += "<array/>";
            break;
        }
        out += "<array>\n";
        for (const Value& item : value.asArray()) {
            appendIndent(out, depth + 1);
            appendValue(out, item, depth + 1);
            out += '\n';
        }
        appendIndent(out, depth);
        out += "</array>";
        break;
    case Value::Kind::Dict:
        if (value.asDict().empty()) {
            out += "<dict/>";
            break;
        }
        out += "<dict>\n";
        for (const auto& [key, item] : value.asDict()) {
            appendIndent(out, depth + 1);
            appendText(out, "key", key);
            out += '\n';
            appendIndent(out, depth + 1);
            appendValue(out, item, depth + 1);
            out += '\n';
        }
        appendIndent(out, depth);
        out += "</dict>";
        break;
    }
}

// Each container adds one level; a container met at depth kMaxDepth or deeper makes the value
// unstorable, while scalars are storable at any depth.
bool storable(const Value& value, int depth) {
    switch (value.kind()) {
    case Value::Kind::Null:
        return false;
    case Value::Kind::Array:
        if (depth >= kMaxDepth) return false;
        for (const Value& item : value.asArray())
            if (!storable(item, depth + 1)) return false;
        return true;
    case Value::Kind::Dict:
        if (depth >= kMaxDepth) return false;
        for (const auto& [key, item] : value.asDict())
            if (!storable(item, depth + 1)) return false;
        return true;
    default:
        return true;
    }
}

// --- reading -------------------------------------------------------------------------------------

struct Reader {
    // Holds the first failure message; it stays empty while reading succeeds.
    std::string error;

    bool fail(std::string message) {
        // Keeps the innermost, first message, so the callers that fail after it cannot overwrite
        // it.
        if (error.empty()) error = std::move(message);
        return false;
    }

    bool text(const pugi::xml_node& node, std::string& out) {
        // child_value gives the text of the first text child, or an empty string when there is
        // none.
        out = node.child_value();
        std::string_view encoding = node.attribute("encoding").value();
        if (encoding.empty()) return true;
        // Only base64 is accepted, which is the only encoding appendText writes.
        if (encoding != "base64") return fail("unknown text encoding '" + std::string(encoding) + "'");
        auto bytes = base64::decode(out);
        if (!bytes) return fail(std::string("bad base64 in <") + node.name() + ">");
        // The decoded bytes become the string's contents as they are, so text written as base64
        // round-trips byte for byte.
        out.assign(bytes->begin(), bytes->end());
        return true;
    }

    // Strips only the four XML whitespace characters from both ends.
    static std::string_view trimmed(const char* raw) {
        std::string_view s(raw);
        while (!s.empty() &&
               (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
            s.remove_suffix(1);
        return s;
    }

    bool value(const pugi::xml_node& node, int depth, Value& out) {
        std::string_view name = node.name();
        if (name == "true") {
            out = true;
        } else if (name == "false") {
            out = false;
        } else if (name == "integer") {
            std::string_view s = trimmed(node.child_value());
            // A leading '+' is removed here because from_chars does not accept it.
            if (!s.empty() && s.front() == '+') s.remove_prefix(1);
            std::int64_t i = 0;
            auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
            // The whole trimmed text has to be used: " 12 " reads as 12, while "12x", an empty
            // text or a value out of the 64-bit range fails.
            if (s.empty() || ec != std::errc() || end != s.data() + s.size())
                return fail("bad <integer> '" + std::string(s) + "'");
            out = static_cast<long long>(i);
        } else if (name == "real") {
            std::string_view s = trimmed(node.child_value());
            if (s == "nan") {
                out = std::nan("");
            } else if (s == "+infinity" || s == "infinity") {
                out = HUGE_VAL;
            } else if (s == "-infinity") {
                out = -HUGE_VAL;
            } else {
                auto d = numbers::parseDouble(s);
                if (!d) return fail("bad <real> '" + std::string(s) + "'");
                out = *d;
            }
        } else if (name == "string" || name == "date") {
            std::string s;
            if (!text(node, s)) return false;
            out = std::move(s);
        } else if (name == "data") {
            std::string compact;
            // Whitespace is dropped before decoding, so base64 wrapped over several lines still
            // decodes.
            for (const char* p = node.child_value(); *p; ++p)
                if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') compact += *p;
            auto bytes = base64::decode(compact);
            if (!bytes) return fail("bad base64 in <data>");
            out = std::move(*bytes);
        } else if (name == "array") {
            if (depth >= kMaxDepth) return fail("nested too deeply");
            Array items;
            for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
                // Comments and indentation between elements are skipped.
                if (child.type() != pugi::node_element) continue;
                Value item;
                if (!value(child, depth + 1, item)) return false;
                items.push_back(std::move(item));
            }
            out = std::move(items);
        } else if (name == "dict") {
            if (depth >= kMaxDepth) return fail("nested too deeply");
            Dict members;
            if (!dictionary(node, depth, members)) return false;
            out = std::move(members);
        } else {
            return fail("unknown element <" + std::string(name) + ">");
        }
        return true;
    }

    // Reads alternating key and value elements, using nextElement to skip any nodes that are not
    // elements between them.
    bool dictionary(const pugi::xml_node& node, int depth, Dict& out) {
        pugi::xml_node child = node.first_child();
        auto nextElement = [](pugi::xml_node n) {
            while (n && n.type() != pugi::node_element)
                n = n.next_sibling();
            return n;
        };
        for (child = nextElement(child); child; child = nextElement(child.next_sibling())) {
            if (std::string_view(child.name()) != "key") return fail("<dict> member without <key>");
            std::string key;
            if (!text(child, key)) return false;
            child = nextElement(child.next_sibling());
            if (!child) return fail("<key> without a value");
            Value item;
            if (!value(child, depth + 1, item)) return false;
            // When a key appears twice, the later value wins.
            out.insert_or_assign(std::move(key), std::move(item));
        }
        return true;
    }
};

} // namespace

bool isStorable(const Value& value) {
    // The top-level value starts at depth 0.
    return storable(value, 0);
}

void appendEntry(std::string& out, std::string_view key, const Value& value) {
    // The member sits at indentation level one, and its value is written at depth 1, so nested
    // lines get two or more tabs.
    out += '\t';
    appendText(out, "key", key);
    out += "\n\t";
    appendValue(out, value, 1);
    out += '\n';
}

std::string_view documentHead() {
    return kHead;
}
std::string_view documentTail() {
    return kTail;
}

std::string write(const Dict& dictionary) {
    std::string out(kHead);
    for (const auto& [key, value] : dictionary)
        appendEntry(out, key, value);
    out += kTail;
    return out;
}

// The parse is done in place, and pugixml modifies the buffer, which is why `text` is not const.
ReadResult read(std::string& text) {
    pugi::xml_document document;
    // Keep a text that is only white space (the only child of its element); indentation between
    // elements is still skipped.
    unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single;
    pugi::xml_parse_result parsed =
        document.load_buffer_inplace(text.data(), text.size(), options, pugi::encoding_utf8);
    if (!parsed) return {std::nullopt, std::string("XML: ") + parsed.description()};
    pugi::xml_node root = document.child("plist");
    pugi::xml_node top = root.child("dict");
    // Also fails when the root <plist> is missing, since child() of an empty node is itself empty.
    if (!root || !top) return {std::nullopt, "no <plist><dict> root"};
    Reader reader;
    Dict out;
    // The root dictionary is read at depth 0.
    if (!reader.dictionary(top, 0, out)) return {std::nullopt, reader.error};
    return {std::move(out), {}};
}

} // namespace tessarin::plist
