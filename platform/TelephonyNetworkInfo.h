#pragma once
// The telephony stand-in: the radio access technology of the cellular connection. Linux has no common
// source for it, so it is unknown (nothing) unless something sets it: tests, or a modem source later.
// Any thread.

#include <mutex>
#include <optional>
#include <string>

namespace tessarin {

// The technology texts, as the classification of connection types knows them.
namespace RadioAccessTechnology {
inline constexpr const char* GPRS = "CTRadioAccessTechnologyGPRS";
inline constexpr const char* Edge = "CTRadioAccessTechnologyEdge";
inline constexpr const char* WCDMA = "CTRadioAccessTechnologyWCDMA";
inline constexpr const char* HSDPA = "CTRadioAccessTechnologyHSDPA";
inline constexpr const char* HSUPA = "CTRadioAccessTechnologyHSUPA";
inline constexpr const char* CDMA1x = "CTRadioAccessTechnologyCDMA1x";
inline constexpr const char* CDMAEVDORev0 = "CTRadioAccessTechnologyCDMAEVDORev0";
inline constexpr const char* CDMAEVDORevA = "CTRadioAccessTechnologyCDMAEVDORevA";
inline constexpr const char* CDMAEVDORevB = "CTRadioAccessTechnologyCDMAEVDORevB";
inline constexpr const char* eHRPD = "CTRadioAccessTechnologyeHRPD";
inline constexpr const char* LTE = "CTRadioAccessTechnologyLTE";
} // namespace RadioAccessTechnology

class TelephonyNetworkInfo {
public:
    static TelephonyNetworkInfo& shared();

    std::optional<std::string> currentRadioAccessTechnology() const;
    // Logs "TelephonyNetworkInfo: radio access technology <text or none>".
    void setCurrentRadioAccessTechnology(std::optional<std::string> technology);

private:
    mutable std::mutex mutex_;
    std::optional<std::string> technology_;
};

} // namespace tessarin
