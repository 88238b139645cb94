/*
 * Sets the launch view's alpha to 1.0 after the base class's viewDidLoad.
 */
#include "app/MainViewController.h"

namespace tessarin {

void MainViewController::viewDidLoad() {
    VLMViewController::viewDidLoad();
    view().animateLaunchViewAlpha(1.0, 0);
}

} // namespace tessarin
