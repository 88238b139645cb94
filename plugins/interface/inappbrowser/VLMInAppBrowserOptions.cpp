/*
 * Reads the in-app browser's comma-separated feature text, such as "location=no,toolbar=yes", into
 * a VLMInAppBrowserOptions. Each key=value piece is matched against a table that ties lowercase
 * option names to member pointers of three kinds: boolean, optional text and plain text. The value
 * is first classified as a number, yes/no or free text, and std::visit then stores it according to
 * the member's kind, with beforeload handled separately. A later piece overrides an earlier one
 * for the same key, except that free text never overwrites a boolean.
 */
#include "plugins/interface/inappbrowser/VLMInAppBrowserOptions.h"

#include "bridge/VLMSettings.h"
#include "values/NumberText.h"

#include <variant>
#include <vector>

namespace tessarin {
namespace {

using BoolField = bool VLMInAppBrowserOptions::*;
using TextField = std::optional<std::string> VLMInAppBrowserOptions::*;
using PlainTextField = std::string VLMInAppBrowserOptions::*;

// One table row: the feature key and the member it sets, with the member's kind carried by the
// variant alternative.
struct OptionField {
    std::string_view key;
    std::variant<BoolField, TextField, PlainTextField> field;
};

constexpr std::string_view kBeforeload = "beforeload";

const std::vector<OptionField>& fields() {
    using O = VLMInAppBrowserOptions;
    // Built once on first use; keys must be lowercase because parsed keys are lowercased before
    // lookup.
    static const std::vector<OptionField> table = {
        {"location", &O::location},
        {"toolbar", &O::toolbar},
        {"closebuttoncaption", &O::closebuttoncaption},
        {"closebuttoncolor", &O::closebuttoncolor},
        {"lefttoright", &O::lefttoright},
        {"toolbarposition", &O::toolbarposition},
        {"toolbarcolor", &O::toolbarcolor},
        {"toolbartranslucent", &O::toolbartranslucent},
        {"hidenavigationbuttons", &O::hidenavigationbuttons},
        {"navigationbuttoncolor", &O::navigationbuttoncolor},
        {"cleardata", &O::cleardata},
        {"clearcache", &O::clearcache},
        {"clearsessioncache", &O::clearsessioncache},
        {"hidespinner", &O::hidespinner},
        {"presentationstyle", &O::presentationstyle},
        {"transitionstyle", &O::transitionstyle},
        {"enableviewportscale", &O::enableviewportscale},
        {"mediaplaybackrequiresuseraction", &O::mediaplaybackrequiresuseraction},
        {"allowinlinemediaplayback", &O::allowinlinemediaplayback},
        {"hidden", &O::hidden},
        {"disallowoverscroll", &O::disallowoverscroll},
        {kBeforeload, &O::beforeload},
    };
    return table;
}

// The six whitespace characters of the C locale's isspace, checked directly.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A number as a decimal number formatter reads it: the whole text, no space around it.
std::optional<double> numberIn(std::string_view text) {
    // Rejecting surrounding whitespace makes " 1" count as text rather than the number 1; an empty
    // value is not a number either.
    if (text.empty() || isSpace(text.front()) || isSpace(text.back())) return std::nullopt;
    return numbers::parseDouble(text);
}

} // namespace

VLMInAppBrowserOptions VLMInAppBrowserOptions::parseOptions(std::string_view features) {
    VLMInAppBrowserOptions options;
    std::size_t start = 0;
    // Uses <= so the piece after the last comma is also read; an empty features text gives one
    // empty piece, which is skipped below.
    while (start <= features.size()) {
        std::size_t end = features.find(',', start);
        if (end == std::string_view::npos) end = features.size();
        std::string_view piece = features.substr(start, end - start);
        start = end + 1;

        std::size_t equals = piece.find('=');
        // Pieces without exactly one '=' are ignored, e.g. "hidden" or "a=b=c".
        if (equals == std::string_view::npos || piece.find('=', equals + 1) != std::string_view::npos)
            continue;
        // Only the key is lowercased for matching, and it is not trimmed, so " hidden=yes" matches
        // nothing; the value keeps its case for text fields.
        std::string key = lowercase(piece.substr(0, equals));
        std::string_view value = piece.substr(equals + 1);
        std::string lowerValue = lowercase(value);

        const OptionField* option = nullptr;
        for (const OptionField& candidate : fields())
            if (candidate.key == key) option = &candidate;
        if (!option) continue;

        std::optional<bool> flag;
        bool textValue = false;
        // Any number other than 0 is true, so "1" and "2.5" give true while "0" and "0.0" give
        // false; "YES" and "No" also count after lowercasing; anything else, an empty value
        // included, is text.
        if (auto number = numberIn(lowerValue))
            flag = *number != 0;
        else if (lowerValue == "yes" || lowerValue == "no")
            flag = lowerValue == "yes";
        else
            textValue = true;

        if (key == kBeforeload) {
            // beforeload keeps free text as written, while a number or yes/no all become "yes"; so
            // "beforeload=get" stores "get" and "beforeload=no" stores "yes".
            options.beforeload = textValue ? std::string(value) : std::string("yes");
            continue;
        }
        std::visit(
            [&](auto member) {
                using Member = decltype(member);
                if constexpr (std::is_same_v<Member, BoolField>) {
                    // A text value leaves a boolean option at its default.
                    if (flag) options.*member = *flag;
                } else {
                    // Text options take the original value even when it parsed as a number or
                    // yes/no, e.g. "toolbarposition=Top" stores "Top".
                    options.*member = std::string(value);
                }
            },
            option->field);
    }
    return options;
}

} // namespace tessarin
