/*
 * Checks that WindowsDialog gives each registered window a row and rebuilds it when the session's
 * registry changes. Placement actions go through a WindowHost to StubHost, which records the frame
 * and full-screen flag it is given or, when told to, throws. The tests also check that those
 * actions reach the stored display mapping, and that the dialog reports refusals and unsupported
 * operations as notice text. A last test checks that the administration dialog offers the windows
 * button only after a login and on a station built with windows.
 */
#include "core/errors.h"
#include "runtime/windows/window_session.h"
#include "ui/dialogs/administration_dialog.h"
#include "ui/shell/engine_shell.h"
#include "ui/dialogs/windows_dialog.h"
#include "window_station.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace korvela;
using korvela::test::await;

namespace {

// A window host that obeys, or refuses everything.
class StubHost final : public WindowHost {
public:
    // When set, bounds, isFullscreen and configure throw StateError through check(); close and
    // focus never throw, so only placement operations can be refused.
    bool refuse = false;
    Frame frame = Frame::fromSize(100, 100, 800, 600);
    bool fullscreen = false;

    QCoro::Task<Frame> bounds() override
    {
        check();
        co_return frame;
    }
    QCoro::Task<bool> isFullscreen() override
    {
        check();
        co_return fullscreen;
    }
    // Records the requested frame and full-screen flag so tests can read back what the dialog
    // asked for; the string argument is ignored.
    QCoro::Task<void> configure(Frame to, std::string, bool on) override
    {
        check();
        frame = to;
        fullscreen = on;
        co_return;
    }
    QCoro::Task<void> close() override { co_return; }
    QCoro::Task<void> focus() override { co_return; }

private:
    void check() const
    {
        if (refuse)
            throw StateError("refused");
    }
};

// Appends " (disabled)" to each disabled button's text, so one list comparison checks both the
// labels and their enabled state, in findChildren order.
QStringList buttonsOf(QWidget* row)
{
    QStringList texts;
    for (QAbstractButton* button : row->findChildren<QAbstractButton*>())
        texts << button->text() + (button->isEnabled() ? "" : " (disabled)");
    return texts;
}

// Rows are named "window:<key>" and more than one may exist at a time; the last one whose parent
// is not hidden wins, so rows under hidden containers are skipped; returns null when no such row
// exists.
QWidget* rowOf(WindowsDialog& dialog, const char* key)
{
    QWidget* found = nullptr;
    for (QWidget* row : dialog.findChildren<QWidget*>(QStringLiteral("window:") + key))
        if (!row->parentWidget()->isHidden())
            found = row;
    return found;
}

// Makes the page id visible in the row title: page "trend" gives "Title of trend".
QString pageTitle(const std::string& pageId)
{
    return QString::fromStdString("Title of " + pageId);
}

} // namespace

TEST(WindowsDialog, ShowsEachWindowAndFollowsTheRegistry)
{
    test::WindowStation station;
    station.open();
    WindowsDialog dialog(*station.session, pageTitle);
    dialog.show();

    // The row key "trends" differs from the page id "trend" that its title is built from.
    QWidget* row = rowOf(dialog, "trends");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("title"))->text(), "Title of trend");
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("subtitle"))->text(), "Дополнительный экран 1 → Side");
    EXPECT_EQ(buttonsOf(row), (QStringList{"Перенести на экран", "Открыть окно"}));
    QMenu* displays = row->findChild<QPushButton*>(QStringLiteral("moveToDisplay"))->menu();
    ASSERT_EQ(displays->actions().size(), 2);
    EXPECT_EQ(displays->actions()[0]->text(), "Main");
    // With the default capabilities the system-placement label is absent; the second test expects
    // it once positioning is unsupported.
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("systemPlacement")), nullptr);

    // Once the registry attaches a host, the row offers full screen and the way back.
    auto host = std::make_shared<StubHost>();
    // await runs the attach to completion before the row is looked up again rather than reusing
    // the earlier pointer.
    await(station.session->registry().attach("trends", host));
    row = rowOf(dialog, "trends");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(buttonsOf(row), (QStringList{"Перенести на экран", "Открыть окно", "Перейти в полноэкранный режим",
                                           "Вернуть на основной экран"}));
    // Every text fits whole: the dialog grows instead of clipping.
    QTest::qWait(0);
    for (QAbstractButton* button : row->findChildren<QAbstractButton*>())
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();

    // The button says what it will do.
    row->findChild<QPushButton*>(QStringLiteral("fullscreen"))->click();
    // The click works asynchronously: wait up to 1000 ms first for the host to be full screen,
    // then for the button text to change to the exit wording.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->fullscreen; }, 1000));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QWidget* current = rowOf(dialog, "trends");
        return current
               && current->findChild<QPushButton*>(QStringLiteral("fullscreen"))->text() == "Выйти из полноэкранного режима";
    }, 1000));

    // Brought back to the main display, the window belongs there: the subtitle follows, and so does a restart.
    rowOf(dialog, "trends")->findChild<QPushButton*>(QStringLiteral("restore"))->click();
    // Restoring changes the row's subtitle target from "Side" to "Main" for the same additional
    // display.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        QWidget* current = rowOf(dialog, "trends");
        return current && current->findChild<QLabel*>(QStringLiteral("subtitle"))->text() == "Дополнительный экран 1 → Main";
    }, 1000));
    EXPECT_FALSE(host->fullscreen);
    // The restored frame lies horizontally within the 1920-pixel-wide main display that starts at
    // 0.
    EXPECT_TRUE(Frame::fromSize(0, 0, 1920, 1080).left <= host->frame.left && host->frame.right <= 1920);
    // The stored mapping keeps additional1 on DP-1, so the placement also holds after a restart.
    EXPECT_EQ(station.preferences->get(WindowSession::kMappingKey), R"({"additional1":"DP-1"})");

    // A refused operation tells the operator.
    host->refuse = true;
    rowOf(dialog, "trends")->findChild<QPushButton*>(QStringLiteral("restore"))->click();
    // Poll until the notice appears, since the refused configure fails asynchronously.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.noticeText().isEmpty(); }, 1000));
    EXPECT_EQ(dialog.noticeText(), "Не удалось изменить состояние окна");
}

TEST(WindowsDialog, SaysWhenWindowsCannotBePlacedOrOpened)
{
    test::WindowStation station;
    // Capabilities must be set before open() to take effect for the session.
    station.capabilities = json::object{{"multiWindow", false}, {"canPositionWindows", false}};
    station.open();
    WindowsDialog dialog(*station.session, pageTitle);
    dialog.show();
    ASSERT_NE(dialog.findChild<QLabel*>(QStringLiteral("systemPlacement")), nullptr);
    await(station.session->registry().attach("trends", std::make_shared<StubHost>()));
    QWidget* row = rowOf(dialog, "trends");
    ASSERT_NE(row, nullptr);
    // Without positioning, moving to a display and restoring are disabled, while opening and full
    // screen stay enabled.
    EXPECT_EQ(buttonsOf(row), (QStringList{"Перенести на экран (disabled)", "Открыть окно", "Перейти в полноэкранный режим",
                                           "Вернуть на основной экран (disabled)"}));

    // After the host is dropped, openWindow has to create a window, which the station refuses
    // because multiWindow is off; the notice carries that reason.
    station.session->registry().dropHost("trends");
    await(dialog.openWindow("trends"));
    EXPECT_EQ(dialog.noticeText(), "Не удалось открыть окно: система не поддерживает дополнительные окна");
    // An unknown key gives the error's own message after the fixed prefix.
    await(dialog.openWindow("unknown"));
    EXPECT_EQ(dialog.noticeText(), "Не удалось открыть окно: Undefined scenario window");
}

TEST(WindowsDialog, AdministrationOffersItOnlyWithALoginAndWindows)
{
    test::WindowStation station;
    station.open();
    // Builds a fresh shell on each call, opens administration and looks for the "windows" button;
    // the dialog is deleted so a later call cannot find a stale one.
    const auto offered = [&] {
        EngineShell shell(station.engine.get(), nullptr, station.session.get(), std::nullopt);
        shell.administration();
        auto* dialog = shell.window()->findChild<AdministrationDialog*>();
        const bool found = dialog && dialog->findChild<QPushButton*>(QStringLiteral("windows")) != nullptr;
        delete dialog;
        return found;
    };
    EXPECT_FALSE(offered());
    station.login();
    EXPECT_TRUE(offered());

    // A station constructed with false still logs in and opens the administration dialog, but that
    // dialog has no windows button.
    test::WindowStation bare(false);
    bare.open();
    bare.login();
    EngineShell shell(bare.engine.get(), nullptr, bare.session.get(), std::nullopt);
    shell.administration();
    auto* dialog = shell.findChild<AdministrationDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("windows")), nullptr);
}
