/*
 * Implements reachability monitors on GIO's default network monitor. The flags are computed each
 * time they are asked for. The internet monitor (zero address) uses GIO's network-available state
 * plus the kernel's default routes to mark a cellular-only route as WWAN. Host and address
 * monitors ask GIO whether the target can be reached. Flags-source monitors call their own
 * function. Each factory records its monitor in the live set and the destructor removes it, so
 * reachabilityCallback can verify the raw pointer a GIO signal hands it before posting the change
 * notification with that monitor.
 */
#include "plugins/storage/network/VLMReachability.h"

#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include <cstring>
#include <fstream>
#include <gio/gio.h>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sstream>

namespace tessarin {
namespace {

// Live monitors, so that the callback can tell a monitor from anything else it might be handed.
std::mutex liveLock;
// Holds monitor addresses only, used for membership checks and never dereferenced. Factories
// insert into it and the destructor erases.
std::set<const void*> live;

bool isLive(const void* info) {
    std::lock_guard lock(liveLock);
    return live.count(info) > 0;
}

// Interfaces that carry a default route (IPv4 and IPv6), from the kernel's routing tables.
std::set<std::string> defaultRouteInterfaces() {
    // Example: an IPv4 line whose Destination and Mask columns are both 00000000 marks its
    // interface as carrying a default route. An unreadable file simply yields no lines, so no
    // interfaces come from it.
    std::set<std::string> interfaces;
    {
        std::ifstream routes("/proc/net/route");
        std::string line;
        std::getline(routes, line); // header
        while (std::getline(routes, line)) {
            std::istringstream fields(line);
            std::string name, destination, gateway, flags, refCount, use, metric, mask;
            // Lines with fewer than eight columns are skipped rather than misread.
            if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask))
                continue;
            if (destination == "00000000" && mask == "00000000") interfaces.insert(name);
        }
    }
    {
        // The IPv6 table has no header line. A default route has an all-zero 32-digit destination
        // and prefix length 00. Loopback is skipped because it is not a route out.
        std::ifstream routes("/proc/net/ipv6_route");
        std::string line;
        while (std::getline(routes, line)) {
            std::istringstream fields(line);
            std::string destination, prefix, source, sourcePrefix, nextHop, metric, refCount, use, flags,
                name;
            if (!(fields >> destination >> prefix >> source >> sourcePrefix >> nextHop >> metric >>
                  refCount >> use >> flags >> name))
                continue;
            if (destination == std::string(32, '0') && prefix == "00" && name != "lo")
                interfaces.insert(name);
        }
    }
    return interfaces;
}

// A mobile-broadband (WWAN) interface: the kernel tags its device type, and the usual names say so.
bool isCellularInterface(const std::string& name) {
    // Names starting with "ww" or "rmnet" count as cellular without reading sysfs.
    if (name.rfind("ww", 0) == 0 || name.rfind("rmnet", 0) == 0) return true;
    // The name is joined into a sysfs path next, so names with a slash or dot-only names are
    // refused first and cannot leave /sys/class/net.
    if (name.find('/') != std::string::npos || name == "." || name == "..") return false;
    std::ifstream uevent("/sys/class/net/" + name + "/uevent");
    std::string line;
    while (std::getline(uevent, line))
        if (line == "DEVTYPE=wwan") return true;
    return false;
}

// The internet is reached through a cellular interface only when every default route goes there: as
// on a phone, any other route is preferred.
bool routedThroughCellular() {
    // Example: default routes on wlan0 and wwan0 give false, because the non-cellular route wins.
    // Only wwan0 gives true. No default route at all gives false.
    auto interfaces = defaultRouteInterfaces();
    if (interfaces.empty()) return false;
    for (const auto& name : interfaces)
        if (!isCellularInterface(name)) return false;
    return true;
}

bool isZeroAddress(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        return in->sin_addr.s_addr == htonl(INADDR_ANY);
    }
    if (address.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        return IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr);
    }
    return false;
}

// Never sets the connection-required, on-traffic, on-demand or intervention bits, so its flags
// classify only as WWAN or WiFi.
std::uint32_t flagsWhenReachable() {
    std::uint32_t flags = VLMReachability::kReachable;
    if (routedThroughCellular()) flags |= VLMReachability::kIsWWAN;
    return flags;
}

// GIO's "network-changed" handler. The availability argument is ignored, because the flags are
// recomputed when read. `info` is the monitor pointer given when the signal was connected.
void onNetworkChanged(GNetworkMonitor*, gboolean, gpointer info) {
    VLMReachability::reachabilityCallback(info);
}

} // namespace

std::shared_ptr<VLMReachability> VLMReachability::reachabilityWithHostName(const std::string& hostName) {
    // The constructor is private, so the factory uses new. The monitor enters the live set only
    // once it is fully set up.
    std::shared_ptr<VLMReachability> reachability(new VLMReachability());
    reachability->target_ = Target::HostName;
    reachability->hostName_ = hostName;
    std::lock_guard lock(liveLock);
    live.insert(reachability.get());
    return reachability;
}

std::shared_ptr<VLMReachability> VLMReachability::reachabilityWithAddress(const struct sockaddr* address) {
    if (!address) return nullptr;
    std::shared_ptr<VLMReachability> reachability(new VLMReachability());
    reachability->target_ = Target::Address;
    // Only as many bytes as the family's own address struct are copied. For an unknown family the
    // half-built monitor is dropped, and its destructor's erase finds nothing to remove.
    if (address->sa_family == AF_INET)
        std::memcpy(&reachability->address_, address, sizeof(sockaddr_in));
    else if (address->sa_family == AF_INET6)
        std::memcpy(&reachability->address_, address, sizeof(sockaddr_in6));
    else
        return nullptr;
    std::lock_guard lock(liveLock);
    live.insert(reachability.get());
    return reachability;
}

// The zero address makes flags() take the network-available path instead of asking GIO to reach an
// address.
std::shared_ptr<VLMReachability> VLMReachability::reachabilityForInternetConnection() {
    sockaddr_in zero{};
    zero.sin_family = AF_INET;
    zero.sin_port = 0;
    zero.sin_addr.s_addr = htonl(INADDR_ANY);
    return reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&zero));
}

std::shared_ptr<VLMReachability> VLMReachability::reachabilityWithFlagsSource(FlagsSource source) {
    std::shared_ptr<VLMReachability> reachability(new VLMReachability());
    reachability->target_ = Target::Source;
    reachability->source_ = std::move(source);
    std::lock_guard lock(liveLock);
    live.insert(reachability.get());
    return reachability;
}

// The notifier is stopped first, so GIO holds no handler for this monitor once it leaves the live
// set.
VLMReachability::~VLMReachability() {
    stopNotifier();
    std::lock_guard lock(liveLock);
    live.erase(this);
}

// Calling it twice is harmless. Flags-source monitors connect no signal, because their owner
// announces changes through flagsChanged. A handler id of 0 means the connection failed.
bool VLMReachability::startNotifier() {
    if (notifying_) return true;
    if (target_ != Target::Source) {
        GNetworkMonitor* monitor = g_network_monitor_get_default();
        if (!monitor) return false;
        signalHandler_ = g_signal_connect(monitor, "network-changed", G_CALLBACK(onNetworkChanged), this);
        if (signalHandler_ == 0) return false;
    }
    notifying_ = true;
    return true;
}

void VLMReachability::stopNotifier() {
    if (!notifying_) return;
    if (signalHandler_ != 0) {
        // Disconnects from the same default monitor the handler was connected to.
        g_signal_handler_disconnect(g_network_monitor_get_default(), signalHandler_);
        signalHandler_ = 0;
    }
    notifying_ = false;
}

void VLMReachability::flagsChanged() {
    if (notifying_) reachabilityCallback(this);
}

// The monitor is posted both as sender and as the std::any object.
// VLMConnection::updateConnectionType takes it back out with any_cast<VLMReachability*>.
void VLMReachability::reachabilityCallback(void* info) {
    if (!info) {
        logf("info was NULL in ReachabilityCallback");
        return;
    }
    if (!isLive(info)) {
        logf("info was wrong class in ReachabilityCallback");
        return;
    }
    auto* reachability = static_cast<VLMReachability*>(info);
    NotificationCenter::defaultCenter().post(kNetworkReachabilityChangedNotification, reachability,
                                             std::any(reachability));
}

// nullopt means the flags could not be read, and 0 means not reachable; both classify as
// NotReachable. A flags source without a function gives nullopt.
std::optional<std::uint32_t> VLMReachability::flags() const {
    if (target_ == Target::Source) return source_ ? source_() : std::nullopt;

    GNetworkMonitor* monitor = g_network_monitor_get_default();
    if (!monitor) return std::nullopt;
    if (target_ == Target::Address && isZeroAddress(address_))
        return g_network_monitor_get_network_available(monitor) ? flagsWhenReachable() : 0;

    GSocketConnectable* connectable = nullptr;
    if (target_ == Target::HostName) {
        connectable = g_network_address_new(hostName_.c_str(), 0);
    } else {
        // The native size must match the stored family, or GIO would read the wrong struct.
        gsize size = address_.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        connectable = G_SOCKET_CONNECTABLE(
            g_socket_address_new_from_native(const_cast<sockaddr_storage*>(&address_), size));
    }
    if (!connectable) return std::nullopt;
    GError* error = nullptr;
    // Host names are resolved here, as the platform's reachability check does: this may block.
    gboolean reachable = g_network_monitor_can_reach(monitor, connectable, nullptr, &error);
    // The error text is not used; only the reachable answer counts, and the error and the
    // connectable are both released.
    g_clear_error(&error);
    g_object_unref(connectable);
    return reachable ? flagsWhenReachable() : 0;
}

// Examples: 0x2 gives WiFi and 0x40002 gives WWAN. 0x6 (reachable, connection required) gives
// NotReachable. 0xE (plus on-traffic) gives WiFi, but 0x1E (plus intervention required) gives
// NotReachable.
VLMReachability::NetworkStatus VLMReachability::networkStatusForFlags(std::uint32_t flags) {
    if (!(flags & kReachable)) return NotReachable;
    if (flags & kIsWWAN) return ReachableViaWWAN;
    if ((flags & (kConnectionOnTraffic | kConnectionOnDemand)) && !(flags & kInterventionRequired))
        return ReachableViaWiFi;
    return (flags & kConnectionRequired) ? NotReachable : ReachableViaWiFi;
}

VLMReachability::NetworkStatus VLMReachability::currentReachabilityStatus() const {
    auto current = flags();
    return current ? networkStatusForFlags(*current) : NotReachable;
}

// Unreadable flags count as no connection required.
bool VLMReachability::connectionRequired() const {
    auto current = flags();
    return current && (*current & kConnectionRequired);
}

} // namespace tessarin
