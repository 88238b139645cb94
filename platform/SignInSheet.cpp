/*
 * Keeps the installed sign-in sheet in a function-local static; install replaces it, and current
 * lends it unowned.
 */
#include "platform/SignInSheet.h"

namespace tessarin {
namespace {
std::shared_ptr<SignInSheet>& installed() {
    static std::shared_ptr<SignInSheet> sheet;
    return sheet;
}
} // namespace

SignInSheet* SignInSheet::current() {
    return installed().get();
}

void SignInSheet::install(std::shared_ptr<SignInSheet> sheet) {
    installed() = std::move(sheet);
}

} // namespace tessarin
