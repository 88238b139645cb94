/*
 * Keeps the installed player in one shared pointer; current() lends its raw pointer, nullptr until
 * install() runs.
 */
#include "platform/SystemSoundPlayer.h"

namespace tessarin {
namespace {
std::shared_ptr<SystemSoundPlayer> installed;
} // namespace

SystemSoundPlayer* SystemSoundPlayer::current() {
    return installed.get();
}
void SystemSoundPlayer::install(std::shared_ptr<SystemSoundPlayer> player) {
    installed = std::move(player);
}

} // namespace tessarin
