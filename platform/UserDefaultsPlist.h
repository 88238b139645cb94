#pragma once
// The on-disk form of a user-defaults domain: an XML property list whose root is one dictionary.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <plist version="1.0">
//   <dict>
//   	<key>name</key>
//   	<string>text</string>
//   </dict>
//   </plist>
//
// Values: <true/>, <false/>, <integer> (64-bit), <real> (shortest text that reads back the same double;
// "nan", "+infinity", "-infinity"), <string>, <data> (standard base64), <array>, <dict>. Null has no form:
// a value holding null is not storable. Text that XML 1.0 cannot hold (control characters other than tab,
// line feed and carriage return, U+FFFE, U+FFFF, invalid UTF-8) is written as
// <string encoding="base64"> / <key encoding="base64"> holding the base64 of its bytes, so every text
// round-trips byte for byte. A carriage return is written as "&#13;" so that line-end normalisation
// cannot change it.

#include "values/Value.h"

#include <string>
#include <string_view>

namespace tessarin::plist {

// Containers nest at most this deep; deeper values are not storable and deeper files do not load.
inline constexpr int kMaxDepth = 512;

// Whether `value` can be written: no null anywhere and no deeper nesting than kMaxDepth.
bool isStorable(const Value& value);

// Appends one dictionary member (key and value, one indentation level deep, ending in a line break).
// The caller checked isStorable.
void appendEntry(std::string& out, std::string_view key, const Value& value);

// The text before and after the members of a document.
std::string_view documentHead();
std::string_view documentTail();

// A whole document for `dictionary`.
std::string write(const Dict& dictionary);

struct ReadResult {
    std::optional<Dict> dictionary;
    std::string error; // set when dictionary is empty
};

// Reads a document written by `write`. `text` is used as scratch space and left unspecified.
ReadResult read(std::string& text);

} // namespace tessarin::plist
