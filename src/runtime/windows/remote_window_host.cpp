/*
 * Carries out the WindowHost operations for a view window by calling methods on it through the
 * WindowHub, addressed by its window id. Replies are checked for their expected shape. close
 * additionally waits on the hub's window list until the window is gone.
 */
#include "runtime/windows/remote_window_host.h"

#include "core/errors.h"
#include "platform/window_hub.h"

#include <QCoroSignal>
#include <QDeadlineTimer>

namespace korvela {

QCoro::Task<Frame> RemoteWindowHost::bounds()
{
    // A null reply is read as a disconnected window, and any other non-object reply as a malformed
    // answer.
    const json::value reply = co_await hub_.invokeMethod(windowId_, "bounds", nullptr);
    if (reply.is_null())
        throw StateError("Window disconnected");
    if (!reply.is_object())
        throw TypeError("Window bounds must be a map");
    co_return Frame::fromMap(reply.get_object());
}

QCoro::Task<bool> RemoteWindowHost::isFullscreen()
{
    const json::value reply = co_await hub_.invokeMethod(windowId_, "presentation", nullptr);
    // A reply without a boolean true "fullscreen" reads as not fullscreen, and so does a null
    // reply.
    const json::value* fullscreen = findKey(reply, "fullscreen");
    co_return fullscreen && fullscreen->is_bool() && fullscreen->get_bool();
}

QCoro::Task<void> RemoteWindowHost::configure(Frame frame, std::string title, bool fullscreen)
{
    json::value arguments = configureArguments(frame, title, fullscreen);
    co_await hub_.invokeMethod(windowId_, "configure", std::move(arguments));
}

QCoro::Task<void> RemoteWindowHost::focus()
{
    co_await hub_.invokeMethod(windowId_, "focus", nullptr);
}

bool RemoteWindowHost::listed() const
{
    for (const WindowController& window : hub_.windows())
        if (window.windowId == windowId_)
            return true;
    return false;
}

QCoro::Task<void> RemoteWindowHost::close()
{
    // The deadline starts before the close call, so the time the call itself takes counts against
    // closeLimit_.
    const QDeadlineTimer deadline(closeLimit_);
    co_await hub_.invokeMethod(windowId_, "close", nullptr);
    // The view answers before its window closes; the facility's notice tells when it is gone.
    while (listed()) {
        // The remaining time is clamped at zero, so after the deadline the wait asks for a
        // zero-length timeout.
        const auto remaining = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
        const auto notice = co_await qCoro(&hub_, &WindowHub::windowsChanged, remaining);
        // A wait that times out fails only if the window is still listed. A change notice that
        // leaves the window listed sends the loop round again with whatever time remains.
        if (!notice && listed())
            throw TimeoutError("Window did not close in time");
    }
}

} // namespace korvela
