#pragma once
// Watches whether a host, an address or the internet in general can be reached, over GIO's network
// monitor. Reachability is described with the flag bits below; a change is announced by posting
// "kNetworkReachabilityChangedNotification" with the monitor (a VLMReachability*) as the object.
// Main thread: the notifier runs on the main loop, and a started monitor must be destroyed there.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>

namespace tessarin {

inline constexpr const char* kNetworkReachabilityChangedNotification =
    "kNetworkReachabilityChangedNotification";

class VLMReachability {
public:
    enum NetworkStatus { NotReachable = 0, ReachableViaWWAN = 1, ReachableViaWiFi = 2 };

    static constexpr std::uint32_t kReachable = 0x2;
    static constexpr std::uint32_t kConnectionRequired = 0x4;
    static constexpr std::uint32_t kConnectionOnTraffic = 0x8;
    static constexpr std::uint32_t kInterventionRequired = 0x10;
    static constexpr std::uint32_t kConnectionOnDemand = 0x20;
    static constexpr std::uint32_t kIsWWAN = 0x40000;

    // The flags of the watched target, or nothing when they cannot be read.
    using FlagsSource = std::function<std::optional<std::uint32_t>()>;

    static std::shared_ptr<VLMReachability> reachabilityWithHostName(const std::string& hostName);
    // nullptr for an address of an unknown family.
    static std::shared_ptr<VLMReachability> reachabilityWithAddress(const struct sockaddr* address);
    // The IPv4 zero address: any route to the internet.
    static std::shared_ptr<VLMReachability> reachabilityForInternetConnection();
    // A monitor over another source of flags; its changes are announced with flagsChanged().
    static std::shared_ptr<VLMReachability> reachabilityWithFlagsSource(FlagsSource source);

    ~VLMReachability();
    VLMReachability(const VLMReachability&) = delete;
    VLMReachability& operator=(const VLMReachability&) = delete;

    // Starts announcing changes on the main loop; false when the monitor cannot notify.
    bool startNotifier();
    void stopNotifier();
    bool isNotifying() const { return notifying_; }

    std::optional<std::uint32_t> flags() const;
    NetworkStatus currentReachabilityStatus() const;
    bool connectionRequired() const;
    static NetworkStatus networkStatusForFlags(std::uint32_t flags);

    // Announces a change of a flags source's target (the notifier's callback); ignored while the
    // notifier is stopped.
    void flagsChanged();

    // The notifier's callback: `info` is the monitor that changed.
    static void reachabilityCallback(void* info);

private:
    enum class Target { Internet, Address, HostName, Source };
    VLMReachability() = default;

    Target target_ = Target::Internet;
    std::string hostName_;
    struct sockaddr_storage address_ {};
    FlagsSource source_;
    bool notifying_ = false;
    unsigned long signalHandler_ = 0;
};

} // namespace tessarin
