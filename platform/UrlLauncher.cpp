/*
 * One shared pointer holds the installed launcher; current() returns its raw pointer, or nullptr
 * before install().
 */
#include "platform/UrlLauncher.h"

namespace tessarin {
namespace {
std::shared_ptr<UrlLauncher> installed;
} // namespace

UrlLauncher* UrlLauncher::current() {
    return installed.get();
}

void UrlLauncher::install(std::shared_ptr<UrlLauncher> launcher) {
    installed = std::move(launcher);
}

} // namespace tessarin
