#pragma once
// What the in-app browser asks the host about rotation.

namespace tessarin {

class VLMScreenOrientationDelegate {
public:
    virtual ~VLMScreenOrientationDelegate() = default;
    // Mask with bit (1 << code) set for every allowed orientation code.
    virtual unsigned supportedInterfaceOrientations() const = 0;
    virtual bool shouldAutorotate() const = 0;
};

} // namespace tessarin
