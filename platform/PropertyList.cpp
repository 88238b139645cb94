/*
 * Parses XML property list text with pugixml into a Value tree. parse loads the buffer, finds the
 * plist element and its first element child, and hands that child to convert, which recurses
 * through arrays and dicts while counting depth; read only loads a file's bytes and passes them to
 * parse. Errors travel back through one message string that convert fills at the failing element,
 * and parse copies it out only when no value came back.
 */
#include "platform/PropertyList.h"

#include "values/Base64.h"
#include "values/NumberText.h"

#include <charconv>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>
#include <string>

namespace tessarin {
namespace {

// Property lists from real tools nest a handful of levels; this bound only protects the stack.
constexpr int kMaxDepth = 128;

// Strips spaces, tabs, CR and LF from both ends, so " 42\n" gives "42"; empty or all-whitespace
// text gives an empty string, which from_chars then rejects.
std::string trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// On failure it sets error and returns nothing, and each caller up the recursion returns nothing
// at once, so the first message stands. The top element has depth 0; an element at depth 129 is
// refused.
std::optional<Value> convert(const pugi::xml_node& node, int depth, std::string& error) {
    if (depth > kMaxDepth) {
        error = "property list nests too deeply";
        return std::nullopt;
    }
    std::string_view name = node.name();
    // A date keeps its raw text untrimmed and is not checked as a date.
    if (name == "string" || name == "date") return Value(std::string(node.text().get()));
    if (name == "true") return Value(true);
    if (name == "false") return Value(false);
    if (name == "integer") {
        std::string text = trimmed(node.text().get());
        long long number = 0;
        // from_chars must consume the whole trimmed text: for "12abc" it stops at "a", end differs
        // and the text is rejected; a value outside long long sets ec.
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (ec != std::errc() || end != text.data() + text.size()) {
            error = "bad integer: " + text;
            return std::nullopt;
        }
        return Value(number);
    }
    if (name == "real") {
        std::string text = trimmed(node.text().get());
        auto number = numbers::parseDouble(text);
        if (!number) {
            error = "bad real: " + text;
            return std::nullopt;
        }
        return Value(*number);
    }
    if (name == "data") {
        std::string compact;
        // Whitespace anywhere inside the text is dropped, so wrapped and indented base64 decodes
        // as one run.
        for (char c : std::string_view(node.text().get()))
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
        auto bytes = base64::decode(compact);
        if (!bytes) {
            error = "bad data element";
            return std::nullopt;
        }
        return Value(std::move(*bytes));
    }
    if (name == "array") {
        Array array;
        for (pugi::xml_node child : node.children()) {
            // Comments, text and other non-element nodes between items are skipped.
            if (child.type() != pugi::node_element) continue;
            auto item = convert(child, depth + 1, error);
            if (!item) return std::nullopt;
            array.push_back(std::move(*item));
        }
        return Value(std::move(array));
    }
    if (name == "dict") {
        Dict dictionary;
        // Holds a key read but not yet paired; dict children must alternate key, value.
        std::optional<std::string> key;
        for (pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            if (std::string_view(child.name()) == "key") {
                // Two keys in a row: the first one has no value.
                if (key) {
                    error = "key without value: " + *key;
                    return std::nullopt;
                }
                key = child.text().get();
                continue;
            }
            if (!key) {
                error = "value without key in dict";
                return std::nullopt;
            }
            auto item = convert(child, depth + 1, error);
            if (!item) return std::nullopt;
            dictionary.insert_or_assign(std::move(*key), std::move(*item));
            key.reset();
        }
        // A trailing key with nothing after it fails as well.
        if (key) {
            error = "key without value: " + *key;
            return std::nullopt;
        }
        return Value(std::move(dictionary));
    }
    // Any other name, including "key" outside a dict, fails the whole parse.
    error = "unknown element: " + std::string(name);
    return std::nullopt;
}

} // namespace

std::optional<Value> PropertyList::parse(std::string_view xml, std::string* error) {
    std::string message;
    pugi::xml_document document;
    pugi::xml_parse_result parsed =
        document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
    std::optional<Value> result;
    if (!parsed) {
        message = parsed.description();
    } else if (pugi::xml_node plist = document.child("plist"); !plist) {
        message = "no plist element";
    } else {
        // Only the first element child of plist is read; any later siblings are ignored.
        pugi::xml_node top =
            plist.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
        if (!top)
            message = "empty plist";
        else
            result = convert(top, 0, message);
    }
    // error is optional, and on success it is left untouched.
    if (!result && error) *error = message;
    return result;
}

std::optional<Value> PropertyList::read(const std::filesystem::path& path, std::string* error) {
    // Binary mode keeps the bytes unchanged for pugixml's encoding detection; the whole file is
    // read into memory first.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path.string();
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str(), error);
}

} // namespace tessarin
