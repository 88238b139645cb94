/*
 * Keeps the installed presenter alive in a shared_ptr. current hands out a raw pointer, which is
 * null until one is installed.
 */
#include "platform/DialogPresenter.h"

namespace tessarin {
namespace {
std::shared_ptr<DialogPresenter> installed;
} // namespace

DialogPresenter* DialogPresenter::current() {
    return installed.get();
}
void DialogPresenter::install(std::shared_ptr<DialogPresenter> presenter) {
    installed = std::move(presenter);
}

} // namespace tessarin
