#pragma once
// Small pieces of OAuth 2.0 shared by the sign-in kits: random state, nonces and PKCE verifiers, form
// encoding, matching a navigation against a redirect URI, reading an answer's parameters, and redacting
// URLs before they are logged (codes and tokens travel in queries and fragments).

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarin::oauth {

using Params = std::map<std::string, std::string, std::less<>>;

// `bytes` random bytes from getrandom(2) as base64url text (32 bytes: 43 characters).
std::string randomToken(std::size_t bytes = 32);
// The S256 code challenge of a PKCE verifier.
std::string pkceChallenge(std::string_view verifier);

// application/x-www-form-urlencoded, in the given order.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);
// Reads "a=1&b=2" ('+' is a space). A name given twice keeps its first value; broken escapes are kept
// as written.
Params parseForm(std::string_view text);

// Whether `url` is `redirectUri` itself with any query or fragment: same scheme, host, port and path.
bool isRedirect(std::string_view url, std::string_view redirectUri);
// The parameters of a redirect: its query's, then its fragment's (a fragment value wins).
Params redirectParameters(std::string_view url);

// The URL with every query and fragment value replaced by "…"; text that is no URL becomes "<url>".
std::string redact(std::string_view url);

// A URL with `fields` appended to its query.
std::string withQuery(std::string url, const std::vector<std::pair<std::string, std::string>>& fields);

} // namespace tessarin::oauth
