/*
 * Keeps one process-wide distributor: install replaces it, and current lends a raw pointer, null
 * before any install.
 */
#include "platform/PushDistributor.h"

namespace tessarin {
namespace {
std::shared_ptr<PushDistributor> installed;
} // namespace

PushDistributor* PushDistributor::current() {
    return installed.get();
}
void PushDistributor::install(std::shared_ptr<PushDistributor> distributor) {
    installed = std::move(distributor);
}

} // namespace tessarin
