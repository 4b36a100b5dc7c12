#pragma once

#include "runtime/windows/window_host.h"

#include <chrono>

namespace korvela {

class WindowHub;

// A scenario-view window as the owner sees it: every operation is a call on
// the view's window, which acts on its own native window.
class RemoteWindowHost final : public WindowHost {
public:
    static constexpr std::chrono::milliseconds kCloseLimit{5000};

    RemoteWindowHost(WindowHub& hub, std::string windowId, std::chrono::milliseconds closeLimit = kCloseLimit)
        : hub_(hub), windowId_(std::move(windowId)), closeLimit_(closeLimit)
    {
    }

    const std::string& windowId() const { return windowId_; }

    QCoro::Task<Frame> bounds() override;
    QCoro::Task<bool> isFullscreen() override;
    QCoro::Task<void> configure(Frame frame, std::string title, bool fullscreen) override;
    // Completes once the facility no longer lists the window; TimeoutError
    // when it is still there after the limit.
    QCoro::Task<void> close() override;
    QCoro::Task<void> focus() override;

private:
    bool listed() const;

    WindowHub& hub_;
    std::string windowId_;
    std::chrono::milliseconds closeLimit_;
};

} // namespace korvela
