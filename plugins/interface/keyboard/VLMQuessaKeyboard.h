#pragma once
// VLMQuessaKeyboard: tells the page when the on-screen keyboard panel (touch mode) slides up and down,
// with its height, and makes room for it in one of three ways: mode 1 shortens the web view, modes 2 and
// 3 let the page resize its body or its app root element; mode 0 resizes nothing. It also hides the
// panel's Previous/Next/Done row, picks a dark or light panel, pins the page at (0, 0) and dismisses the
// panel. A hide always gives the web view its full height back, whatever the mode is by then.
// Main thread.

#include "bridge/VLMPlugin.h"
#include "platform/RunLoop.h"

#include <cstdint>
#include <string>

namespace tessarin {

class VLMQuessaKeyboard : public VLMPlugin {
public:
    static constexpr unsigned kResizeNone = 0;
    static constexpr unsigned kResizeNative = 1;
    static constexpr unsigned kResizeBody = 2;
    static constexpr unsigned kResizeQuessa = 3;

    explicit VLMQuessaKeyboard(const std::shared_ptr<VLMWebViewEngineProtocol>& engine);
    ~VLMQuessaKeyboard() override;

    void pluginInitialize() override;

    void hideFormAccessoryBar(const VLMInvokedUrlCommand& command);
    void hide(const VLMInvokedUrlCommand& command);
    void setResizeMode(const VLMInvokedUrlCommand& command);
    void keyboardStyle(const VLMInvokedUrlCommand& command);
    void disableScroll(const VLMInvokedUrlCommand& command);

    unsigned resizeMode() const { return keyboardResizes_; }
    int paddingBottom() const { return paddingBottom_; }
    const std::string& style() const { return keyboardStyle_; }
    bool scrollDisabled() const { return disableScroll_; }

private:
    const Value* settingForKey(std::string_view key);
    void onKeyboardWillShow(double height, double duration);
    void onKeyboardDidShow(double height);
    void onKeyboardWillHide();
    void onKeyboardDidHide();
    void fireOnHiding();
    void setKeyboardHeight(int height, double delay);
    void setPaddingBottom(int padding, double delay);
    void updateFrame();
    void setKeyboardStyle(const std::string& style);
    void setHideFormAccessoryBar(bool hide);
    void setDisableScroll(bool disable);

    bool disableScroll_ = false;
    bool hideFormAccessoryBar_ = false;
    int paddingBottom_ = 0;
    unsigned keyboardResizes_ = kResizeNative;
    std::string keyboardStyle_;
    runloop::OneShotTimer hidingTimer_;
    runloop::OneShotTimer frameTimer_;
};

} // namespace tessarin
