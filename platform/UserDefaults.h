#pragma once
// The user-defaults store: named domains of typed values (boolean, 64-bit integer, double, text, bytes,
// arrays and dictionaries, as bridge Values) kept in the application container, one property-list file
// per domain under Library/Preferences/ (format: platform/UserDefaultsPlist.h; durability and recovery:
// platform/UserDefaultsDomain.h).
//
// A UserDefaults object is a view over a search list of domains:
//   standard store:  the application domain (named by the application identifier), NSGlobalDomain, and
//                    the volatile registration domain;
//   suite store:     the suite's domain, NSGlobalDomain, and the registration domain.
// Reads take the first domain that holds the key; writes go to the first domain. Domains are shared by
// every view in the process, so a value written through one view is seen by every view whose list holds
// that domain.
//
// Writes change memory at once; synchronize() makes them durable and returns false when a file could not
// be written. Dirty domains are also written when the application terminates.
//
// Every member may be called from any thread.

#include "values/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarin {

class UserDefaultsDomain;

class UserDefaults {
public:
    static constexpr const char* kGlobalDomain = "NSGlobalDomain";
    static constexpr const char* kRegistrationDomain = "NSRegistrationDomain";

    // The process's standard store. Its application domain follows applicationIdentifier().
    static std::shared_ptr<UserDefaults> standardUserDefaults();
    // The application domain's name: the main bundle's identifier ("default" without one), unless tests or
    // tools set another.
    static void setApplicationIdentifier(std::string bundleIdentifier);
    static std::string applicationIdentifier();

    // A suite store. An empty name gives the standard store's search list.
    explicit UserDefaults(std::string suiteName = {});

    const std::string& suiteName() const { return suiteName_; }

    std::optional<Value> objectForKey(std::string_view key) const;
    // Text unchanged; a number as its decimal text (a boolean as "1" or "0"); anything else: nothing.
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<Array> arrayForKey(std::string_view key) const;
    std::optional<Dict> dictionaryForKey(std::string_view key) const;
    std::optional<Bytes> dataForKey(std::string_view key) const;
    // Absent keys and values without a reading give false, 0 and 0.0 (see the conversions below).
    bool boolForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;

    // Null removes the key. Returns false, storing nothing, for a value that holds null inside a container
    // (a property list has no null) or nests too deeply.
    bool setObject(Value value, std::string_view key);
    void setBool(bool value, std::string_view key) { setObject(Value(value), key); }
    void setInteger(std::int64_t value, std::string_view key) {
        setObject(Value(static_cast<long long>(value)), key);
    }
    void setDouble(double value, std::string_view key) { setObject(Value(value), key); }
    void removeObjectForKey(std::string_view key);

    // Every key of the search list with the value a read would give.
    Dict dictionaryRepresentation() const;
    // Adds to the registration domain (lowest priority, never written to disk). Unstorable values are
    // skipped.
    void registerDefaults(const Dict& defaults);

    // Whole persistent domains by name, whatever this view's search list.
    Dict persistentDomainForName(std::string_view domainName) const;
    bool setPersistentDomain(const Dict& domain, std::string_view domainName);
    void removePersistentDomainForName(std::string_view domainName);

    // Makes every change made so far to the container's domains durable (group commit: concurrent callers
    // share the rewrite of a domain). False when a file could not be written.
    bool synchronize();

    // Typed readings of a stored value, shared by the getters and by callers that convert the same way.
    // boolean: numbers are true when not zero; texts "YES"/"true" and "NO"/"false" (any case), otherwise
    // their leading integer is read. integer: doubles truncate (clamped to the 64-bit range); texts read
    // their leading integer ("7.9" gives 7). double: texts read their leading decimal number. Anything
    // else reads as false, 0 or 0.0.
    static bool boolValue(const Value& value);
    static std::int64_t integerValue(const Value& value);
    static double doubleValue(const Value& value);
    static std::optional<std::string> stringValue(const Value& value);

    // File name of a domain: its name with every byte but letters, digits, "-", "_" and non-leading "."
    // written as %XX, shortened with a hash when long, plus ".plist".
    static std::string fileNameForDomain(std::string_view domainName);

    // Domain files written by the process so far (each is one whole rewrite of a domain).
    static std::uint64_t fileWriteCount();

    // Tests and tools: forget the domains held in memory (unsaved changes are lost), so the next access
    // reads the files again.
    static void resetForTesting();

private:
    std::shared_ptr<UserDefaultsDomain> writableDomain() const;
    std::vector<std::shared_ptr<UserDefaultsDomain>> searchList() const;
    std::shared_ptr<const Value> lookup(std::string_view key) const;

    std::string suiteName_;
};

} // namespace tessarin
