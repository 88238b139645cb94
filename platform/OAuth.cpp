/*
 * Provides the OAuth helpers over form text and parsed URLs. parseForm is the single reader of
 * "name=value&…" text: redirectParameters feeds it the query and then the fragment of a redirect.
 * formEncode and withQuery build outgoing queries. Random tokens come from getrandom and, like
 * PKCE challenges, are base64url-encoded.
 */
#include "platform/OAuth.h"

#include "platform/IdToken.h"
#include "platform/Url.h"

#include <openssl/evp.h>
#include <stdexcept>
#include <sys/random.h>

namespace tessarin::oauth {
namespace {

// parseForm already keeps a name's first value; `overwrite` lets a later source replace values
// from an earlier one.
void addPairs(Params& into, std::string_view text, bool overwrite) {
    for (auto& [name, value] : parseForm(text)) {
        if (overwrite)
            into.insert_or_assign(name, value);
        else
            into.emplace(name, value);
    }
}

std::string decodeComponent(std::string_view text) {
    std::string plus(text);
    for (char& c : plus)
        if (c == '+') c = ' ';
    // '+' becomes a space before percent-decoding; when decoding gives nothing, the
    // space-converted text is kept, so "a+b" gives "a b".
    return percentDecode(plus).value_or(plus);
}

// Keeps every name and drops every value, keeping empty pairs and pairs without '=':
// "code=x&&state" becomes "code=…&&state". Using <= lets the last pair after a trailing '&' be
// visited.
std::string redactPairs(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view pair = text.substr(start, end - start);
        if (!out.empty()) out += '&';
        auto equals = pair.find('=');
        out += pair.substr(0, equals);
        if (equals != std::string_view::npos) out += "=…";
        start = end + 1;
    }
    return out;
}

} // namespace

std::string randomToken(std::size_t bytes) {
    std::string raw(bytes, '\0');
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked for, so it is called until the buffer is full; a
    // failure throws.
    while (filled < bytes) {
        ssize_t got = getrandom(raw.data() + filled, bytes - filled, 0);
        if (got < 0) throw std::runtime_error("getrandom failed");
        filled += static_cast<std::size_t>(got);
    }
    return idtoken::base64UrlEncode(raw);
}

std::string pkceChallenge(std::string_view verifier) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The SHA-256 digest is 32 bytes, which base64url-encodes to 43 characters.
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    return idtoken::base64UrlEncode(std::string_view(reinterpret_cast<char*>(digest), length));
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += percentEncode(name, "") + "=" + percentEncode(value, "");
    }
    return out;
}

Params parseForm(std::string_view text) {
    Params out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view pair = text.substr(start, end - start);
        start = end + 1;
        // Empty pairs such as those between "&&" are skipped; a pair without '=' gives the name
        // with an empty value.
        if (pair.empty()) continue;
        auto equals = pair.find('=');
        std::string name = decodeComponent(pair.substr(0, equals));
        std::string value = equals == std::string_view::npos ? "" : decodeComponent(pair.substr(equals + 1));
        out.emplace(std::move(name), std::move(value));
    }
    return out;
}

bool isRedirect(std::string_view url, std::string_view redirectUri) {
    auto candidate = Url::parse(url);
    auto expected = Url::parse(redirectUri);
    if (!candidate || !expected) return false;
    auto path = [](const Url& u) { return u.path.empty() ? std::string("/") : u.path; };
    return candidate->scheme == expected->scheme && candidate->host == expected->host &&
           candidate->port == expected->port && path(*candidate) == path(*expected);
}

Params redirectParameters(std::string_view url) {
    Params out;
    auto parsed = Url::parse(url);
    if (!parsed) return out;
    // Query values are added without overwrite, then fragment values with it, so a fragment value
    // wins.
    if (parsed->query) addPairs(out, *parsed->query, false);
    if (parsed->fragment) addPairs(out, *parsed->fragment, true);
    return out;
}

std::string redact(std::string_view url) {
    auto parsed = Url::parse(url);
    if (!parsed) return "<url>";
    if (parsed->query) parsed->query = redactPairs(*parsed->query);
    if (parsed->fragment) parsed->fragment = redactPairs(*parsed->fragment);
    return parsed->toString();
}

std::string withQuery(std::string url, const std::vector<std::pair<std::string, std::string>>& fields) {
    if (fields.empty()) return url;
    url += url.find('?') == std::string::npos ? '?' : '&';
    return url + formEncode(fields);
}

} // namespace tessarin::oauth
