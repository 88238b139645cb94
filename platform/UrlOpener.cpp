/*
 * Stores the installed opener in one shared pointer; current() lends its raw pointer, nullptr
 * until installed.
 */
#include "platform/UrlOpener.h"

namespace tessarin {
namespace {
std::shared_ptr<UrlOpener> installed;
} // namespace

UrlOpener* UrlOpener::current() {
    return installed.get();
}
void UrlOpener::install(std::shared_ptr<UrlOpener> opener) {
    installed = std::move(opener);
}

} // namespace tessarin
