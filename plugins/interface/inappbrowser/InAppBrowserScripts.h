#pragma once
// The scripts the in-app browser runs in the browsed page: the bridge function that posts answers back
// under the "velmora_iab" handler, and the wrappers that inject script and style code or files.

#include <optional>
#include <string>
#include <string_view>

namespace tessarin::iab {

inline constexpr std::string_view kMessageHandlerName = "velmora_iab";

enum class Injection { ScriptCode, ScriptFile, StyleCode, StyleFile };

// Defines window._vlmMessageHandler once per page.
std::string bridgeScript();

// The wrapper of `kind` with the callback id in it ("%@" left for the source), or without one when
// `callbackId` is absent or "INVALID". ScriptCode without a callback has no wrapper (nothing).
std::optional<std::string> wrapperFor(Injection kind, const std::optional<std::string>& callbackId);

// `source` as a JSON string literal (the one element of a JSON array without its brackets) put into the
// wrapper's "%@"; without a wrapper the source itself.
std::string wrappedSource(const std::optional<std::string>& wrapper, std::string_view source);

} // namespace tessarin::iab
