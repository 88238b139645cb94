/*
 * Implements the defaults store over a process-wide registry of domains keyed by file path. Every
 * view resolves its application or suite name and NSGlobalDomain to shared UserDefaultsDomain
 * objects, then adds the one in-memory registration domain. Reads walk that order and take the
 * first value found, and the conversion helpers turn it into a boolean, integer, double or text;
 * writes check storability and go to the view's first domain. synchronize() flushes every
 * registered domain under the current preferences directory, and the registry's termination
 * observer calls it on the standard store.
 */
#include "platform/UserDefaults.h"

#include "platform/AppContainer.h"
#include "platform/AppNotifications.h"
#include "platform/Bundle.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaultsDomain.h"
#include "platform/UserDefaultsPlist.h"
#include "values/NumberText.h"

#include <charconv>
#include <cmath>
#include <glib.h>
#include <limits>
#include <map>
#include <mutex>

namespace tessarin {
namespace {

// The domains of the process, by file, shared by every UserDefaults view.
struct Registry {
    // Guards the three fields below; callers copy the shared pointers out and release the lock
    // before calling get, set or flush on a domain.
    std::mutex mutex;
    std::optional<std::string> applicationIdentifier; // set by tests and tools; else the main bundle's
    // Keyed by full file path, so if the preferences directory changes, the same domain name gets
    // a new domain.
    std::map<std::string, std::shared_ptr<UserDefaultsDomain>, std::less<>> domains;
    // Made with an empty path; resetForTesting swaps in a fresh one, which is why readers copy
    // this pointer under the mutex.
    std::shared_ptr<UserDefaultsDomain> registration =
        std::make_shared<UserDefaultsDomain>(UserDefaults::kRegistrationDomain, std::filesystem::path());
    // Holds the token of the termination observer added when the registry is first made.
    ObserverToken termination;
};

Registry& registry() {
    // Never destroyed: background work may still write while the process exits.
    static Registry* shared = [] {
        auto* r = new Registry;
        // The observer is added the first time anything touches the registry; at termination it
        // flushes through the standard store, whose synchronize covers every domain under the
        // preferences directory, not only the standard one.
        r->termination = NotificationCenter::defaultCenter().addObserver(
            AppNotification::WillTerminate, nullptr, [](const Notification&) {
                if (!UserDefaults::standardUserDefaults()->synchronize())
                    logf("UserDefaults: changes could not be saved at termination");
            });
        return r;
    }();
    return *shared;
}

std::shared_ptr<UserDefaultsDomain> persistentDomain(std::string_view name) {
    // The path is worked out before locking; the name "app.test" maps to
    // <preferences>/app.test.plist.
    std::filesystem::path file = AppContainer::preferences() / UserDefaults::fileNameForDomain(name);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.domains.find(file.native());
    // Reuses the existing domain, so every view shares one in-memory copy of the file.
    if (it != r.domains.end()) return it->second;
    // Built while the lock is held, so two threads asking for the same new name get one domain.
    auto domain = std::make_shared<UserDefaultsDomain>(std::string(name), file);
    r.domains.emplace(file.native(), domain);
    return domain;
}

std::string_view skipSpace(std::string_view s) {
    // Skips space and the bytes \t through \r (tab, newline, vertical tab, form feed, carriage
    // return).
    while (!s.empty() && (s.front() == ' ' || (s.front() >= '\t' && s.front() <= '\r')))
        s.remove_prefix(1);
    return s;
}

// The leading integer of a text, clamped to the 64-bit range; 0 without digits.
std::int64_t leadingInteger(std::string_view s) {
    s = skipSpace(s);
    bool negative = false;
    // One sign is accepted; a second sign or any other non-digit after it gives 0, so "--5" reads
    // as 0.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        // Lets magnitude reach limit + 1 (2^63) and no further, since magnitude * 10 + digit may
        // not exceed it; the arithmetic cannot wrap, and the extra one still reaches the negative
        // bound.
        if (magnitude > (limit + 1 - static_cast<unsigned>(c - '0')) / 10) {
            overflow = true;
            // Reading stops at the first digit that would pass the bound, and the flag then picks
            // the clamp.
            break;
        }
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    }
    if (negative) {
        // Exactly 2^63 and any overflow both give the minimum, so "-9223372036854775808" reads
        // exactly and longer texts clamp to it.
        if (overflow || magnitude > limit) return std::numeric_limits<std::int64_t>::min();
        // Here magnitude is at most limit, so the cast and the negation stay in range.
        return -static_cast<std::int64_t>(magnitude);
    }
    // Positive 2^63 is one past the maximum and clamps like an overflow: "99999999999999999999"
    // gives 9223372036854775807.
    if (overflow || magnitude > limit) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(magnitude);
}

// The leading decimal number of a text; 0 when there is none or it is out of range.
double leadingDouble(std::string_view s) {
    return numbers::leadingDouble(s).value_or(0);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // ASCII-only case folding: "YES" equals "yes", but non-ASCII bytes must match exactly.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
    return true;
}

std::int64_t truncated(double d) {
    if (std::isnan(d)) return 0;
    // The literal rounds to 2^63 as a double, so >= catches every value past the maximum before
    // the cast; -2^63 itself is exact and maps to the minimum.
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    // Truncates toward zero: 7.9 gives 7 and -7.9 gives -7.
    return static_cast<std::int64_t>(d);
}

} // namespace

// --- store and domains ----------------------------------------------------------------------------

std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults() {
    // Never destroyed, like the registry.
    static const auto* standard = new std::shared_ptr<UserDefaults>(std::make_shared<UserDefaults>());
    // Each call returns a new shared_ptr to the same store.
    return *standard;
}

void UserDefaults::setApplicationIdentifier(std::string bundleIdentifier) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Later resolutions of the application domain use this name; domains made under an earlier
    // name stay in the registry and are still flushed.
    r.applicationIdentifier = std::move(bundleIdentifier);
}

std::string UserDefaults::applicationIdentifier() {
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        // In its own scope, so the registry lock is released before the main bundle is asked.
        if (r.applicationIdentifier) return *r.applicationIdentifier;
    }
    return Bundle::mainBundle().bundleIdentifier();
}

UserDefaults::UserDefaults(std::string suiteName)
    : suiteName_(std::move(suiteName)) {}

std::shared_ptr<UserDefaultsDomain> UserDefaults::writableDomain() const {
    // Resolved on each call, so a standard view follows setApplicationIdentifier at once.
    return persistentDomain(suiteName_.empty() ? applicationIdentifier() : suiteName_);
}

std::vector<std::shared_ptr<UserDefaultsDomain>> UserDefaults::searchList() const {
    std::vector<std::shared_ptr<UserDefaultsDomain>> list;
    // Three entries, in read priority order: the writable domain, NSGlobalDomain and the
    // registration domain.
    list.reserve(3);
    list.push_back(writableDomain());
    list.push_back(persistentDomain(kGlobalDomain));
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    list.push_back(r.registration);
    return list;
}

// Walks the same order as searchList but stops at the first hit, so the later domains are not
// fetched when an earlier one holds the key.
std::shared_ptr<const Value> UserDefaults::lookup(std::string_view key) const {
    if (auto value = writableDomain()->get(key)) return value;
    if (auto value = persistentDomain(kGlobalDomain)->get(key)) return value;
    Registry& r = registry();
    std::shared_ptr<UserDefaultsDomain> registration;
    {
        std::lock_guard lock(r.mutex);
        registration = r.registration;
    }
    // Read outside the registry lock; the copied pointer keeps this domain alive even if
    // resetForTesting replaces it meanwhile.
    return registration->get(key);
}

std::string UserDefaults::fileNameForDomain(std::string_view domainName) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string name;
    // An empty name becomes "%.plist", which no non-empty name can produce, because every escaped
    // '%' is followed by two hex digits.
    if (domainName.empty()) name.push_back('%');
    for (std::size_t i = 0; i < domainName.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(domainName[i]);
        // A leading dot is escaped, so no file is hidden or named "." or ".."; ".x" becomes
        // "%2Ex.plist".
        bool plain = g_ascii_isalnum(c) || c == '-' || c == '_' || (c == '.' && i > 0);
        if (plain) {
            name += static_cast<char>(c);
        } else {
            name += '%';
            // Upper-case hex of the byte: a space gives %20 and "/" gives %2F, so the name stays
            // inside the preferences directory.
            name += kHex[c >> 4];
            name += kHex[c & 15];
        }
    }
    // File names are limited to 255 bytes; long names keep a readable prefix and a hash of the whole.
    if (name.size() > 160) {
        // The budget works out as 96 bytes of prefix, "~", 64 hex digits of SHA-256 and ".plist",
        // 167 in all; the digest covers the raw name, so long names that share a prefix stay
        // apart.
        gchar* digest = g_compute_checksum_for_data(
            G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(domainName.data()), domainName.size());
        name = name.substr(0, 96) + "~" + digest;
        g_free(digest);
    }
    return name + ".plist";
}

std::uint64_t UserDefaults::fileWriteCount() {
    return UserDefaultsDomain::fileWriteCount();
}

void UserDefaults::resetForTesting() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Domains still held elsewhere through shared pointers live on, but are no longer found by
    // lookups or flushed by synchronize.
    r.domains.clear();
    // Registered defaults are dropped along with the old registration domain.
    r.registration = std::make_shared<UserDefaultsDomain>(kRegistrationDomain, std::filesystem::path());
}

// --- reading ---------------------------------------------------------------------------------------

std::optional<Value> UserDefaults::objectForKey(std::string_view key) const {
    auto value = lookup(key);
    if (!value) return std::nullopt;
    // Returns a copy of the stored value, so changing it does not touch the domain.
    return *value;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    auto value = lookup(key);
    // Containers and bytes give nothing, the same as stringValue.
    return value ? stringValue(*value) : std::nullopt;
}

std::optional<Array> UserDefaults::arrayForKey(std::string_view key) const {
    auto value = lookup(key);
    // A key holding another kind reads as absent; nothing is converted.
    if (!value || !value->isArray()) return std::nullopt;
    return value->asArray();
}

std::optional<Dict> UserDefaults::dictionaryForKey(std::string_view key) const {
    auto value = lookup(key);
    if (!value || !value->isDict()) return std::nullopt;
    return value->asDict();
}

std::optional<Bytes> UserDefaults::dataForKey(std::string_view key) const {
    auto value = lookup(key);
    if (!value || !value->isBytes()) return std::nullopt;
    return value->asBytes();
}

bool UserDefaults::boolForKey(std::string_view key) const {
    auto value = lookup(key);
    return value && boolValue(*value);
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    auto value = lookup(key);
    return value ? integerValue(*value) : 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
    auto value = lookup(key);
    return value ? doubleValue(*value) : 0.0;
}

Dict UserDefaults::dictionaryRepresentation() const {
    Dict merged;
    // First domain wins: emplace keeps what an earlier domain put there.
    for (const auto& domain : searchList())
        domain->forEach(
            [&merged](const std::string& key, const Value& value) { merged.emplace(key, value); });
    return merged;
}

Dict UserDefaults::persistentDomainForName(std::string_view domainName) const {
    // Makes and registers the domain if it was unknown, so naming any domain also puts it under
    // synchronize.
    return persistentDomain(domainName)->contents();
}

// --- writing ---------------------------------------------------------------------------------------

bool UserDefaults::setObject(Value value, std::string_view key) {
    // Null is a removal and always reports success.
    if (value.isNull()) {
        removeObjectForKey(key);
        return true;
    }
    // The whole value is checked before anything is stored, so a rejected value leaves the old one
    // in place.
    if (!plist::isStorable(value)) return false;
    writableDomain()->set(std::string(key), std::move(value));
    return true;
}

void UserDefaults::removeObjectForKey(std::string_view key) {
    writableDomain()->remove(key);
}

void UserDefaults::registerDefaults(const Dict& defaults) {
    Registry& r = registry();
    std::shared_ptr<UserDefaultsDomain> registration;
    {
        std::lock_guard lock(r.mutex);
        registration = r.registration;
    }
    // Entries are set outside the registry lock, through the copied pointer.
    for (const auto& [key, value] : defaults)
        if (plist::isStorable(value)) registration->set(key, value);
}

bool UserDefaults::setPersistentDomain(const Dict& domain, std::string_view domainName) {
    // All values are checked first, so a single unstorable entry rejects the whole domain and
    // nothing is replaced.
    for (const auto& [key, value] : domain)
        if (!plist::isStorable(value)) return false;
    persistentDomain(domainName)->replace(domain);
    return true;
}

void UserDefaults::removePersistentDomainForName(std::string_view domainName) {
    // Emptied rather than forgotten: the domain stays in the registry, and its empty contents are
    // what synchronize writes.
    persistentDomain(domainName)->replace({});
}

bool UserDefaults::synchronize() {
    // Only domains whose file lies directly in the current preferences directory are flushed;
    // domains made under an earlier directory are skipped.
    const std::filesystem::path preferences = AppContainer::preferences();
    std::vector<std::shared_ptr<UserDefaultsDomain>> domains;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        // The list is copied under the lock and flushed after it is released, so slow file writes
        // do not hold up registry access on other threads.
        for (const auto& [file, domain] : r.domains)
            if (domain->file().parent_path() == preferences) domains.push_back(domain);
    }
    bool ok = true;
    // Flushing goes on after a failure, so one bad file does not stop the others; the result is
    // false if any failed.
    for (const auto& domain : domains)
        if (!domain->flush()) ok = false;
    return ok;
}

// --- conversions -----------------------------------------------------------------------------------

bool UserDefaults::boolValue(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Bool:
        return value.asBool();
    case Value::Kind::Int:
        return value.asInt() != 0;
    case Value::Kind::Double:
        return value.asDouble() != 0.0;
    case Value::Kind::String: {
        std::string_view s = value.asString();
        // The named words are checked before digits: "Yes" is true, "FALSE" is false, " 12abc" is
        // true through its leading integer, and "maybe" is false.
        if (equalsIgnoringCase(s, "yes") || equalsIgnoringCase(s, "true")) return true;
        if (equalsIgnoringCase(s, "no") || equalsIgnoringCase(s, "false")) return false;
        return leadingInteger(s) != 0;
    }
    default:
        return false;
    }
}

std::int64_t UserDefaults::integerValue(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Bool:
        return value.asBool() ? 1 : 0;
    case Value::Kind::Int:
        return value.asInt();
    case Value::Kind::Double:
        // Clamped truncation: 1e30 gives the 64-bit maximum, and NaN gives 0.
        return truncated(value.asDouble());
    case Value::Kind::String:
        // " -42px" gives -42: leading space is skipped and reading stops at the first non-digit.
        return leadingInteger(value.asString());
    default:
        return 0;
    }
}

double UserDefaults::doubleValue(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::Bool:
        return value.asBool() ? 1.0 : 0.0;
    case Value::Kind::Int:
        // Integers above 2^53 can lose precision: 2^53 + 1 becomes 2^53.
        return static_cast<double>(value.asInt());
    case Value::Kind::Double:
        return value.asDouble();
    case Value::Kind::String:
        return leadingDouble(value.asString());
    default:
        return 0.0;
    }
}

std::optional<std::string> UserDefaults::stringValue(const Value& value) {
    // 64 bytes hold any 64-bit integer (at most 20 characters) and the shortest round-trip text of
    // any double.
    char buffer[64];
    switch (value.kind()) {
    case Value::Kind::String:
        return value.asString();
    case Value::Kind::Bool:
        return std::string(value.asBool() ? "1" : "0");
    case Value::Kind::Int: {
        // With no format, to_chars writes the plain decimal form: -42 gives "-42".
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.asInt());
        return std::string(buffer, end);
    }
    case Value::Kind::Double: {
        double d = value.asDouble();
        if (std::isnan(d)) return std::string("nan");
        if (std::isinf(d)) return std::string(d > 0 ? "inf" : "-inf");
        // With no format, to_chars gives the shortest text that reads back to the same double: 0.1
        // gives "0.1" and 1e21 gives "1e+21".
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
        return std::string(buffer, end);
    }
    default:
        return std::nullopt;
    }
}

} // namespace tessarin
