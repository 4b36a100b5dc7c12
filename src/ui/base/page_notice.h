#pragma once

#include <QString>

class QWidget;

namespace korvela {

// A transient notice at the bottom of the window holding `anchor`; it
// disappears after four seconds.
void showPageNotice(QWidget* anchor, const QString& text);

inline constexpr int kPageNoticeMs = 4000;

} // namespace korvela
