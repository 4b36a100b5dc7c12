/*
 * Keeps a process's windows from staying minimised while a modal dialog is open. It does this with
 * one event filter installed on the application, which sees every window-state change. When a
 * top-level window becomes minimised while a modal widget is active, the filter schedules a single
 * restore pass for the next event-loop turn.
 */
#include "platform/dialog_frame.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <utility>

namespace korvela {
namespace {

class ModalDialogGuard final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WindowStateChange && !restoring_) {
            const auto* window = qobject_cast<QWidget*>(watched);
            if (window && window->isWindow() && window->isMinimized() && QApplication::activeModalWidget()) {
                // The window manager minimises the group one window after
                // the other: all of them are brought back together.
                restoring_ = true;
                // The restore waits one turn so the window manager can finish minimising the rest
                // of the group; restoring_ stops the further state changes of that burst from
                // queuing more passes.
                QTimer::singleShot(0, this, [this] {
                    restoring_ = false;
                    restore();
                });
            }
        }
        // Returning false passes each event on to its receiver, so the filter only watches.
        return false;
    }

private:
    static void restore()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // Every visible minimised top-level window is brought back, not just the one that
        // triggered the filter.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->isMinimized())
                window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        }
        modal->raise();
        modal->activateWindow();
    }

    bool restoring_ = false;
};

} // namespace

void keepWindowsShownUnderModalDialogs()
{
    static bool installed = false;
    // std::exchange returns the previous flag, so any later call returns before a second filter is
    // installed; qApp owns the guard.
    if (std::exchange(installed, true))
        return;
    qApp->installEventFilter(new ModalDialogGuard(qApp));
}

} // namespace korvela
