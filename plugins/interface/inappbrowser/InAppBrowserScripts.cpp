/*
 * Builds the JavaScript text the in-app browser injects into the browsed page. bridgeScript
 * installs a posting function once per page. wrapperFor picks a template per injection kind and
 * writes the callback id into it, leaving one "%@" slot. wrappedSource then puts the source into
 * that slot as a JSON string literal, so the wrapper is built first and filled second.
 */
#include "plugins/interface/inappbrowser/InAppBrowserScripts.h"

#include "values/Json.h"

namespace tessarin::iab {
namespace {

// Replaces the first "%@" of `format`.
std::string fill(std::string_view format, std::string_view text) {
    std::string out(format);
    // Only the first occurrence is replaced; a format without "%@" comes back unchanged.
    if (auto at = out.find("%@"); at != std::string::npos) out.replace(at, 2, text);
    return out;
}

// "%%@" of a format with a callback becomes the "%@" that receives the source.
std::string fillCallback(std::string_view format, std::string_view callbackId) {
    std::string out;
    std::size_t i = 0;
    while (i < format.size()) {
        // Checked before the two-character form, otherwise the "%@" inside "%%@" would receive the
        // callback id. Example: "'%@'…eval(%%@)" with id "cb7" gives "'cb7'…eval(%@)".
        if (format.compare(i, 3, "%%@") == 0) {
            out += "%@";
            i += 3;
        } else if (format.compare(i, 2, "%@") == 0) {
            out += callbackId;
            i += 2;
        } else {
            out += format[i++];
        }
    }
    return out;
}

} // namespace

std::string bridgeScript() {
    // The guard on w._vlmMessageHandler keeps a second injection into the same page from
    // redefining it; answers are posted as {d, id}.
    return fill("(function(w){if(!w._vlmMessageHandler) {w._vlmMessageHandler = function(id,d){"
                "w.webkit.messageHandlers.%@.postMessage({d:d, id:id});}}})(window)",
                kMessageHandlerName);
}

std::optional<std::string> wrapperFor(Injection kind, const std::optional<std::string>& callbackId) {
    // The id "INVALID" counts as no callback.
    const bool withCallback = callbackId && *callbackId != "INVALID";
    std::string_view format;
    switch (kind) {
    case Injection::ScriptCode:
        // Code injected without a callback runs as given, so there is nothing to wrap.
        if (!withCallback) return std::nullopt;
        // The eval result is put in an array and stringified, so the answer arrives as JSON text.
        format = "_vlmMessageHandler('%@',JSON.stringify([eval(%%@)]));";
        break;
    case Injection::ScriptFile:
        // With a callback, the element's onload posts the id with no data, signalling only that
        // the file loaded.
        format = withCallback
                     ? "(function(d) { var c = d.createElement('script'); c.src = %%@; c.onload = "
                       "function() { _vlmMessageHandler('%@'); }; d.body.appendChild(c); })(document)"
                     : "(function(d) { var c = d.createElement('script'); c.src = %@; "
                       "d.body.appendChild(c); })(document)";
        break;
    case Injection::StyleCode:
        format = withCallback
                     ? "(function(d) { var c = d.createElement('style'); c.innerHTML = %%@; c.onload = "
                       "function() { _vlmMessageHandler('%@'); }; d.body.appendChild(c); })(document)"
                     : "(function(d) { var c = d.createElement('style'); c.innerHTML = %@; "
                       "d.body.appendChild(c); })(document)";
        break;
    case Injection::StyleFile:
        format =
            withCallback
                ? "(function(d) { var c = d.createElement('link'); c.rel='stylesheet'; c.type='text/css'; "
                  "c.href = %%@; c.onload = function() { _vlmMessageHandler('%@'); }; "
                  "d.body.appendChild(c); })(document)"
                : "(function(d) { var c = d.createElement('link'); c.rel='stylesheet', c.type='text/css'; "
                  "c.href = %@; d.body.appendChild(c); })(document)";
        break;
    }
    // Without a callback the format already holds a single "%@" for the source and is returned as
    // is.
    return withCallback ? fillCallback(format, *callbackId) : std::string(format);
}

std::string wrappedSource(const std::optional<std::string>& wrapper, std::string_view source) {
    if (!wrapper) return std::string(source);
    // Serialising a one-element array and dropping its brackets yields the source as a quoted,
    // escaped JSON string, e.g. a"b becomes "a\"b", placed where "%@" stood.
    std::string array = json::toJson(Value(Array{Value(std::string(source))}));
    return fill(*wrapper, std::string_view(array).substr(1, array.size() - 2));
}

} // namespace tessarin::iab
