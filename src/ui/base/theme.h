#pragma once

// ui/base: the theme and the small widgets and texts every screen is made of.
// Uses no other folder of ui.

#include "core/export.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QLabel;

namespace korvela::theme {

// The station's one dark look, derived from the seed colour. Every colour a
// text is drawn in keeps at least 4.5:1 against the surfaces it sits on.
inline constexpr QRgb kSeed = 0xFF54BBCD;
inline constexpr QRgb kBackground = 0xFF101B25;
inline constexpr QRgb kSurface = 0xFF1C2E3D;   // buttons, notices
inline constexpr QRgb kField = 0xFF172634;     // text fields, lists, menus
inline constexpr QRgb kBorder = 0xFF35506A;
inline constexpr QRgb kText = 0xFFE3EAEE;
inline constexpr QRgb kMutedText = 0xFF91A6B7;
inline constexpr QRgb kDisabledText = 0xFF8A9AA7;
inline constexpr QRgb kOnSeed = 0xFF0B141C;    // text on seed-coloured fills
inline constexpr QRgb kWarning = 0xFFFFB74D;
inline constexpr QRgb kError = 0xFFFFB4AB;

QPalette palette();
// "Inter" where it is installed, the platform's font otherwise.
QFont font();
QString styleSheet();

// Palette, font, style, style sheet and Qt's own Russian texts for the whole
// process: dialogs, menus, tooltips and the file dialog included. Repeated
// calls change nothing.
KORVELA_EXPORT void applyToApplication();

// The dialog's title shown inside it: a kiosk without a window manager draws
// no title bars.
QLabel* dialogHeading(const QString& title);

} // namespace korvela::theme
