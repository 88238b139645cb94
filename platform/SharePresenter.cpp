/*
 * Holds the installed share presenter and builds mail text. normalizeMailAddress reduces a written
 * address to its bare form, and mailtoURL joins a draft's recipients, subject and body into a
 * mailto: URL using percentEncode. Recipient lists let "@" through unencoded, while query values
 * add no exceptions.
 */
#include "platform/SharePresenter.h"

#include "platform/Url.h"

#include <algorithm>

namespace tessarin {
namespace {
std::shared_ptr<SharePresenter> installed;

// No control bytes, space or DEL, and none of the delimiters listed; bytes 0x80 and above pass.
bool isAddressByte(unsigned char c) {
    return c > 0x20 && c != 0x7f && c != '<' && c != '>' && c != ',' && c != ';' && c != '"' && c != '(' &&
           c != ')' && c != '[' && c != ']' && c != '\\';
}

std::string trim(std::string_view text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

// Addresses in a mailto: URL keep "@"; everything else that could end or split the address is escaped.
std::string escapeAddresses(const std::vector<std::string>& addresses) {
    std::string out;
    for (const auto& address : addresses) {
        // Recipients are comma-separated, and each comma is added after its neighbours were
        // encoded, so it stays literal.
        if (!out.empty()) out += ',';
        out += percentEncode(address, "@");
    }
    return out;
}
} // namespace

SharePresenter* SharePresenter::current() {
    return installed.get();
}
void SharePresenter::install(std::shared_ptr<SharePresenter> presenter) {
    installed = std::move(presenter);
}

std::optional<std::string> normalizeMailAddress(std::string_view text) {
    std::string address = trim(text);
    auto open = address.rfind('<');
    if (open != std::string::npos) {
        auto close = address.find('>', open);
        if (close == std::string::npos || trim(std::string_view(address).substr(close + 1)).size()) return {};
        address = trim(std::string_view(address).substr(open + 1, close - open - 1));
    }
    // The size must exceed 7, so the bare word "mailto:" is kept and then fails for lack of "@".
    if (address.size() > 7 && std::equal(address.begin(), address.begin() + 7,
                                         "mailto:", [](char a, char b) { return std::tolower(a) == b; }))
        address = address.substr(7);
    // Exactly one "@" with at least one byte on each side: "@b.c", "a@" and "a@b@c" are all
    // refused.
    auto at = address.find('@');
    if (at == std::string::npos || at == 0 || at + 1 >= address.size() ||
        address.find('@', at + 1) != std::string::npos)
        return {};
    if (address.size() > 254) return {};
    if (!std::all_of(address.begin(), address.end(), [](char c) { return isAddressByte(c); })) return {};
    std::string_view domain = std::string_view(address).substr(at + 1);
    // The domain is non-empty here; it may not start or end with a dot or hold two dots in a row,
    // while the local part is not checked this way.
    if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos)
        return {};
    return address;
}

std::string escapeQueryValue(std::string_view text) {
    return percentEncode(text, "");
}

// Empty parts are left out and the fields follow a fixed order, so an empty draft gives just
// "mailto:".
std::string mailtoURL(const MailDraft& draft) {
    std::string url = "mailto:" + escapeAddresses(draft.to);
    std::vector<std::string> fields;
    if (!draft.cc.empty()) fields.push_back("cc=" + escapeAddresses(draft.cc));
    if (!draft.bcc.empty()) fields.push_back("bcc=" + escapeAddresses(draft.bcc));
    if (!draft.subject.empty()) fields.push_back("subject=" + escapeQueryValue(draft.subject));
    if (!draft.body.empty()) {
        // Line breaks of a mailto: body are CRLF (RFC 6068).
        std::string body;
        for (std::size_t i = 0; i < draft.body.size(); ++i) {
            char c = draft.body[i];
            // Only a bare LF gets a CR: "a\nb" becomes "a\r\nb", "a\r\nb" stays as is, and a lone
            // CR is kept.
            if (c == '\n' && (i == 0 || draft.body[i - 1] != '\r')) body += '\r';
            body += c;
        }
        fields.push_back("body=" + escapeQueryValue(body));
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        url += (i == 0 ? "?" : "&") + fields[i];
    return url;
}

} // namespace tessarin
