#pragma once

#include <QPushButton>
#include <QToolButton>

namespace korvela {

// Checkable buttons (navigation destinations, segments) whose press
// action for assistive technology does what a click does. Qt offers only
// "toggle" for checkable buttons, which ticks them without acting.
class PressableToolButton : public QToolButton {
    Q_OBJECT

public:
    using QToolButton::QToolButton;
};

class PressablePushButton : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;
};

} // namespace korvela
