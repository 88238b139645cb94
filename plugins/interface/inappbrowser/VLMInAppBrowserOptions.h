#pragma once
// The features text of the in-app browser's `open` ("location=no,toolbarposition=top"), parsed.
//
// Pieces are split at "," and each at "="; a piece that does not split into exactly two parts is skipped
// whole, as is an unknown key. Keys are compared in lower case, values keep their case and are never
// trimmed. A value that reads as a decimal number (the same in every locale) is a number: non-zero is
// true for a boolean option, and a text option keeps the digits as given. "yes" and "no" (any case) are
// true and false. Other text sets a text option and leaves a boolean option at its default.

#include <optional>
#include <string>
#include <string_view>

namespace tessarin {

struct VLMInAppBrowserOptions {
    bool location = true;
    bool toolbar = true;
    std::optional<std::string> closebuttoncaption;
    std::optional<std::string> closebuttoncolor;
    bool lefttoright = false;
    std::string toolbarposition = "bottom";
    std::optional<std::string> toolbarcolor;
    bool toolbartranslucent = true;
    bool hidenavigationbuttons = false;
    std::optional<std::string> navigationbuttoncolor;
    bool cleardata = false;
    bool clearcache = false;
    bool clearsessioncache = false;
    bool hidespinner = false;
    std::optional<std::string> presentationstyle;
    std::optional<std::string> transitionstyle;
    bool enableviewportscale = false;
    bool mediaplaybackrequiresuseraction = false;
    bool allowinlinemediaplayback = false;
    bool hidden = false;
    bool disallowoverscroll = false;
    // "" (off), "get", "post" or "yes"; a number, "yes" or "no" all make it "yes".
    std::string beforeload;

    static VLMInAppBrowserOptions parseOptions(std::string_view features);

    bool operator==(const VLMInAppBrowserOptions&) const = default;
};

} // namespace tessarin
