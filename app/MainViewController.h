#pragma once
// The application's host view controller: the launch view covers the screen from the first frame.

#include "host/VLMViewController.h"

namespace tessarin {

class MainViewController : public VLMViewController {
public:
    using VLMViewController::VLMViewController;

protected:
    void viewDidLoad() override;
};

} // namespace tessarin
