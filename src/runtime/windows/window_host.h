#pragma once

#include "core/export.h"
#include "runtime/windows/display_layout.h"

#include <QCoroTask>
#include <string>

namespace korvela {

// The placement operations of one window: the native window the code runs in
// (NativeWindowHost) or a scenario-view window driven from the owner
// (RemoteWindowHost). Calls fail when the window is gone or refuses.
class KORVELA_EXPORT WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual QCoro::Task<Frame> bounds() = 0;
    virtual QCoro::Task<bool> isFullscreen() = 0;
    virtual QCoro::Task<void> configure(Frame frame, std::string title, bool fullscreen) = 0;
    virtual QCoro::Task<void> close() = 0;
    virtual QCoro::Task<void> focus() = 0;
};

// The map a "configure" call carries.
json::object configureArguments(const Frame& frame, const std::string& title, bool fullscreen);

} // namespace korvela
