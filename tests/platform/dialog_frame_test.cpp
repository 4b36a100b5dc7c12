#include "platform/dialog_frame.h"

#include "support/test_support.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <gtest/gtest.h>

using namespace korvela;

// Where the window manager minimises a modal dialog and its window anyway,
// both come back; without a modal dialog, minimising is the operator's.
TEST(DialogFrame, WindowsUnderAModalDialogComeBackWhenMinimised)
{
    keepWindowsShownUnderModalDialogs();
    QWidget window;
    window.resize(640, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    auto* dialog = new QDialog(&window, kDialogWindowFlags);
    dialog->setModal(true);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeModalWidget() == dialog; }));
    dialog->setWindowState(Qt::WindowMinimized);
    window.setWindowState(Qt::WindowMinimized);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized() && !dialog->isMinimized(); }));

    dialog->close();
    delete dialog;
    window.setWindowState(Qt::WindowMinimized);
    // A restore would be queued for the next turn of the event loop.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.isMinimized());
}
