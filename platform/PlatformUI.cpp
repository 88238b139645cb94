/*
 * Holds the one installed PlatformUI; install replaces it and current hands out its raw pointer.
 */
#include "platform/PlatformUI.h"

namespace tessarin {
namespace {
std::shared_ptr<PlatformUI> installed;
} // namespace

PlatformUI* PlatformUI::current() {
    return installed.get();
}
void PlatformUI::install(std::shared_ptr<PlatformUI> ui) {
    installed = std::move(ui);
}

} // namespace tessarin
