/*
 * Holds one process-wide optional radio access technology text behind a mutex; the getter returns
 * a copy and the setter logs before replacing it, so either may run on any thread.
 */
#include "platform/TelephonyNetworkInfo.h"

#include "platform/Log.h"

namespace tessarin {

TelephonyNetworkInfo& TelephonyNetworkInfo::shared() {
    static auto* info = new TelephonyNetworkInfo();
    return *info;
}

std::optional<std::string> TelephonyNetworkInfo::currentRadioAccessTechnology() const {
    std::lock_guard lock(mutex_);
    return technology_;
}

void TelephonyNetworkInfo::setCurrentRadioAccessTechnology(std::optional<std::string> technology) {
    logf("TelephonyNetworkInfo: radio access technology {}", technology.value_or("none"));
    std::lock_guard lock(mutex_);
    technology_ = std::move(technology);
}

} // namespace tessarin
