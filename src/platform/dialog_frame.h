#pragma once

#include <Qt>

namespace korvela {

// The frame every dialog of the station asks for: a title and a close
// button, neither minimise nor maximise. Minimising a modal dialog takes its
// parent window with it, and a kiosk is left showing black.
inline constexpr Qt::WindowFlags kDialogWindowFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

} // namespace korvela
