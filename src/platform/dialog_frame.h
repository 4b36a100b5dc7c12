#pragma once

#include "core/export.h"

#include <Qt>

namespace korvela {

// The frame every dialog of the station asks for: a title and a close
// button, neither minimise nor maximise. Minimising a modal dialog takes its
// parent window with it, and a kiosk is left showing black.
inline constexpr Qt::WindowFlags kDialogWindowFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;

// Some window managers (openbox among them) keep the minimise button of a
// dialog whatever it asks for, and minimise its whole window group with it.
// From this call on, while a modal dialog is open, a minimised window of the
// process is brought back at once, and the dialog keeps the focus.
KORVELA_EXPORT void keepWindowsShownUnderModalDialogs();

} // namespace korvela
