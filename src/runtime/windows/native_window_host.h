#pragma once

#include "runtime/windows/window_host.h"

#include <vector>

namespace korvela {

class MethodChannel;

// The window this App instance runs in, over its "korvela/window" channel.
class NativeWindowHost final : public WindowHost {
public:
    static constexpr const char* kChannel = "korvela/window";

    explicit NativeWindowHost(const MethodChannel& channel) : channel_(channel) {}

    QCoro::Task<std::vector<RuntimeDisplay>> displays();
    // The reply map ("multiWindow", "canPositionWindows", ...), empty when the host sent nothing.
    QCoro::Task<json::object> capabilities();
    QCoro::Task<json::object> presentation();

    QCoro::Task<Frame> bounds() override;
    QCoro::Task<bool> isFullscreen() override;
    QCoro::Task<void> configure(Frame frame, std::string title, bool fullscreen) override;
    QCoro::Task<void> close() override;
    QCoro::Task<void> focus() override;
    // Passes a "configure" request on as it came, so that the host checks it.
    QCoro::Task<json::value> forwardConfigure(json::value arguments);

private:
    const MethodChannel& channel_;
};

} // namespace korvela
