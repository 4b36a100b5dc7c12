/*
 * Checks that the application theme paints each dialog, the navigation and the file dialog dark,
 * and that their texts can be read. The theme is applied once for the whole suite, and each test
 * then opens an engine over in-memory preferences, a manual clock and a temporary directory. It
 * builds real dialogs and hands each one to expectReadable. That helper walks the visible labels
 * and buttons, works out the colour each text is drawn on with backgroundBehind, and requires a
 * contrast ratio of 4.5, or 3 for large text. The last tests check the file dialog's heading and
 * translated buttons, and that a selected segment keeps its fill while another segment has the
 * focus.
 */
#include "ui/base/theme.h"

#include "core/crypto.h"
#include "platform/file_picker.h"
#include "runtime/access/access_store.h"
#include "runtime/access/device_access.h"
#include "runtime/engine/engine.h"
#include "core/encoding.h"
#include "support/test_support.h"
#include "ui/dialogs/access_dialog.h"
#include "ui/dialogs/administration_dialog.h"
#include "ui/shell/auto_hide_navigation.h"
#include "ui/base/message_dialog.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/station_screens.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace korvela;

namespace {

// Turns a colour into its relative luminance: each channel is linearised (a plain divide below the
// small threshold, a power curve above it) and then weighted, so white gives 1 and black 0.
double luminance(const QColor& colour)
{
    const auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The +0.05 keeps the ratio finite for black, and max/min makes the argument order irrelevant;
    // white on black gives 1.05 / 0.05 = 21, and two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QPalette::ColorGroup group(const QWidget* widget)
{
    // Disabled widgets are measured with the Disabled group, so greyed-out texts are checked in
    // the colours they are actually drawn with.
    return widget->isEnabled() ? QPalette::Active : QPalette::Disabled;
}

// The colour the widget's text is drawn on: its own fill where it paints one
// (a button that is not transparent, a notice), else the nearest ancestor
// that fills its background, up to the window.
QColor backgroundBehind(const QWidget* widget, QPalette::ColorRole ownRole, bool paintsOwnFill)
{
    const QColor own = widget->palette().color(group(widget), ownRole);
    // A widget's own colour counts only when it is fully opaque and the widget really fills it;
    // otherwise the text shows whatever lies behind it.
    if (own.alpha() == 255 && paintsOwnFill)
        return own;
    // Climbs the parents until one paints an opaque background; a window counts even without
    // auto-fill, because the window always paints its own background.
    for (const QWidget* ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        const QColor fill = ancestor->palette().color(group(ancestor), ancestor->backgroundRole());
        if (fill.alpha() == 255
            && (ancestor->autoFillBackground() || ancestor->testAttribute(Qt::WA_StyledBackground)
                || ancestor->isWindow()))
            return fill;
    }
    // Fallback when no ancestor qualifies: the widget's own Window colour.
    return widget->palette().color(QPalette::Window);
}

bool largeText(const QFont& font)
{
    // QFontInfo gives the size the font resolved to, not the size requested, so the large-text
    // rule sees what is drawn.
    const double points = QFontInfo(font).pointSizeF();
    // 18 pt, or 14 pt when bold, counts as large and needs only 3:1; a 16 pt regular label still
    // needs 4.5:1.
    return points >= 18.0 || (points >= 14.0 && font.weight() >= QFont::Bold);
}

// Every visible label and button text of `dialog` against what it is drawn on.
void expectReadable(QWidget* dialog, const std::string& what)
{
    // Polishing first makes the style sheet's palette take effect before any colour is read.
    dialog->ensurePolished();
    int checked = 0;
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
        // isVisibleTo(dialog) is used because it still holds before the dialog's window is
        // exposed, and it skips children hidden inside the dialog.
        if (!widget->isVisibleTo(dialog))
            continue;
        widget->ensurePolished();
        QString text;
        QColor foreground;
        QColor background;
        if (auto* label = qobject_cast<QLabel*>(widget); label && !label->text().isEmpty()) {
            text = label->text();
            foreground = label->palette().color(group(label), label->foregroundRole());
            // A label only has a fill of its own when it auto-fills or carries a styled
            // background, as a notice does; otherwise its text is checked against the nearest
            // filled ancestor.
            background = backgroundBehind(label, label->backgroundRole(),
                                          label->autoFillBackground()
                                              || label->testAttribute(Qt::WA_StyledBackground));
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget); button && !button->text().isEmpty()) {
            text = button->text();
            foreground = button->palette().color(group(button), QPalette::ButtonText);
            // Buttons are taken to fill their Button colour; a transparent button has alpha below
            // 255 and so falls through to its ancestors.
            background = backgroundBehind(button, QPalette::Button, true);
        } else {
            continue;
        }
        ++checked;
        const double needed = largeText(widget->font()) ? 3.0 : 4.5;
        EXPECT_GE(contrast(foreground, background), needed)
            << what << ": \"" << text.toStdString() << "\" " << foreground.name().toStdString() << " on "
            << background.name().toStdString();
    }
    // Stops a dialog with no label or button text from passing without anything being checked.
    EXPECT_GT(checked, 0) << what;
}

class ThemeTest : public ::testing::Test {
protected:
    // Applied once, before any test builds a widget, so every dialog is created under the theme.
    static void SetUpTestSuite() { theme::applyToApplication(); }

    void SetUp() override
    {
        window.resize(900, 700);
        // The window is shown and exposed so that the dialogs parented to it can be activated and
        // painted.
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        engine = test::await(Engine::open({preferences, &clock, directory.path().toStdString()}));
    }

    // Builds a DeviceAccess service whose store lives under the temporary directory and whose
    // password hash is sha256 of password plus salt. The role is read from the engine on each
    // call, so the service follows whichever engine was current when it was built. With setUp it
    // sets both passwords and logs in with the first, which the settings dialog needs.
    std::shared_ptr<DeviceAccess> access(bool setUp)
    {
        Engine* raw = engine.get();
        auto service = std::make_shared<DeviceAccess>(
            [raw] { return std::string(nodeRoleName(raw->role())); }, engine->localNodeId(), std::nullopt,
            [] { return nullptr; },
            std::make_shared<FileAccessStore>(directory.path().toStdString() + "/access", "access"),
            DeviceAccess::Options{&clock, [](std::string_view password, std::string_view salt) {
                                      return sha256(std::string(password) + std::string(salt));
                                  }});
        test::await(service->load());
        if (setUp) {
            test::await(service->setup("first-password-1", "second-password-2"));
            test::await(service->login("first-password-1"));
        }
        return service;
    }

    QWidget window;
    QTemporaryDir directory;
    ManualClock clock;
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    // Members are destroyed in reverse order, so the engine goes before the preferences, clock and
    // directory it was opened over.
    std::unique_ptr<Engine> engine;
};

TEST_F(ThemeTest, EveryDialogIsDarkAndItsTextsMeetTheContrastMinimum)
{
    const QColor background = QColor::fromRgb(theme::kBackground);

    AccessDialog setup(access(false), true, {}, &window);
    setup.show();
    expectReadable(&setup, "access setup");
    EXPECT_EQ(setup.palette().color(setup.backgroundRole()), background);

    AccessDialog login(access(false), false, {}, &window);
    login.show();
    // Confirming with nothing entered makes the dialog report an error; the test waits until it is
    // no longer busy, so the error text is present among the labels checked.
    QTest::mouseClick(login.findChild<QPushButton*>("confirm"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !login.busy(); }));
    ASSERT_FALSE(login.errorText().isEmpty());
    expectReadable(&login, "access login with an error");

    // The settings dialog is built over an engine bound to a logged-in access service.
    engine->bindAccess(access(true));
    SettingsDialog settings(*engine, &window);
    settings.show();
    expectReadable(&settings, "settings");
    EXPECT_EQ(settings.palette().color(settings.backgroundRole()), background);

    AdministrationDialog administration(true, true, &window);
    administration.show();
    expectReadable(&administration, "administration");

    MessageDialog confirmation(QStringLiteral("Котельная"), QStringLiteral("Компания: acme\nВерсия: 1.0.0"), &window);
    confirmation.addAction(QStringLiteral("Отмена"), MessageDialog::Answer::Reject);
    // One plain and one emphasised action, so both button looks are checked against the dialog's
    // background.
    confirmation.addAction(QStringLiteral("Применить"), MessageDialog::Answer::Accept,
                           MessageDialog::Look::Emphasised);
    confirmation.show();
    expectReadable(&confirmation, "confirmation");
    EXPECT_EQ(confirmation.palette().color(confirmation.backgroundRole()), background);
}

// The dialogs of the station's wider duties and the archive viewer, with the
// demo applied so that the connections have rows.
TEST_F(ThemeTest, StationDialogsAndTheArchiveAreDarkAndReadable)
{
    const auto demo = test::demoPackageBytes();
    // Without the demo package the engine has no connections to show, so the whole test is skipped
    // rather than run over empty dialogs.
    if (!demo)
        GTEST_SKIP() << "the demo package is only built with the development trust root";
    // The engine is closed before the scenario is stored, and then reopened so that it starts with
    // the demo in its preferences; base64 keeps the package bytes in a string preference.
    engine.reset();
    preferences->set("engine.scenario", base64Encode(*demo));
    engine = test::await(Engine::open({preferences, &clock, directory.path().toStdString()}));
    const std::shared_ptr<DeviceAccess> operatorAccess = access(true);
    engine->bindAccess(operatorAccess);
    const QColor background = QColor::fromRgb(theme::kBackground);

    test::ServedCatalogue catalogue(*preferences, clock);
    const std::unique_ptr<CatalogDialog> catalog = catalogue.loadedDialog(&window);
    ASSERT_NE(catalog, nullptr);
    expectReadable(catalog.get(), "catalogue");
    EXPECT_EQ(catalog->palette().color(catalog->backgroundRole()), background);

    const auto control = test::deviceControlDialog(*engine, &window);
    control->show();
    expectReadable(control.get(), "device control");
    EXPECT_EQ(control->palette().color(control->backgroundRole()), background);

    const auto recovery = test::recoveryDialog(*engine, operatorAccess, &window);
    recovery->show();
    expectReadable(recovery.get(), "recovery");

    ConnectionsDialog connections(*engine, &window);
    connections.show();
    expectReadable(&connections, "connections");
    EXPECT_EQ(connections.palette().color(connections.backgroundRole()), background);

    test::PageHarness harness;
    const auto page = test::archivePage(harness);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    // Lets the page finish its pending layout and updates before its texts are checked.
    QCoreApplication::processEvents();
    expectReadable(page.get(), "archive and journal");
}

TEST_F(ThemeTest, TheNavigationIsLegibleOverThePage)
{
    // A bare page behind three entries with the second one selected; the callback ignores
    // selections.
    AutoHideNavigation navigation(new QWidget, {{QIcon(), QStringLiteral("Обзор")}, {QIcon(), QStringLiteral("Процесс")},
                                                 {QIcon(), QStringLiteral("Администрирование")}},
                                  1, [](int) {});
    navigation.resize(900, 600);
    navigation.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&navigation));
    expectReadable(&navigation, "navigation");
}

TEST_F(ThemeTest, TheFileDialogIsDarkRussianAndTitledInside)
{
    DialogFilePicker picker;
    // The picker returns a pending task at once; the dialog appears as a child of the window and
    // is looked up below, and the task is awaited only after Escape.
    auto choice = picker.pickFile(&window, "Загрузить сценарий из файла");
    QFileDialog* files = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (files = window.findChild<QFileDialog*>()) && files->isVisible(); }));
    // The heading sits in the frame around the file dialog rather than in the dialog itself, so
    // that frame is both searched and checked.
    QWidget* frame = files->window();
    ASSERT_TRUE(test::activate(frame));
    auto* heading = frame->findChild<QLabel*>(QStringLiteral("dialogHeading"));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), QStringLiteral("Загрузить сценарий из файла"));
    expectReadable(frame, "file dialog");
    for (QAbstractItemView* view : files->findChildren<QAbstractItemView*>())
        if (view->isVisibleTo(files))
            EXPECT_EQ(view->palette().color(QPalette::Base), QColor::fromRgb(theme::kField))
                << view->objectName().toStdString();

    // Qt's own texts are in the station's language.
    auto* buttons = files->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    // Ampersands are mnemonic markers and are removed before comparing the visible text.
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), QStringLiteral("Отмена"));
    EXPECT_EQ(buttons->button(QDialogButtonBox::Open)->text().remove(QLatin1Char('&')), QStringLiteral("Открыть"));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Escape cancels the dialog, so the awaited choice carries no file.
    EXPECT_FALSE(test::await(std::move(choice)).has_value());
}

// The chosen role is what stands out, not the segment that holds the focus.
TEST_F(ThemeTest, TheSelectedSegmentIsDrawnAsSelectedWhereverTheFocusIs)
{
    engine->bindAccess(access(true));
    SettingsDialog settings(*engine, &window);
    settings.show();
    // The dialog must be active for setFocus to give the server segment real focus.
    ASSERT_TRUE(test::activate(&settings));
    auto* client = settings.findChild<QPushButton*>(QStringLiteral("roleClient"));
    auto* server = settings.findChild<QPushButton*>(QStringLiteral("roleServer"));
    server->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(server->hasFocus());
    const auto fill = [](QWidget* segment) {
        const QImage image = segment->grab().toImage();
        // Samples one pixel in the middle of the segment, 4 px below its top, where the fill shows
        // rather than the text.
        return QColor(image.pixel(image.width() / 2, 4));
    };
    // The client segment shows the seed fill even though the server segment holds the focus, and
    // the focused segment does not take that fill.
    EXPECT_EQ(fill(client), QColor::fromRgb(theme::kSeed));
    EXPECT_NE(fill(server), QColor::fromRgb(theme::kSeed));
}

} // namespace
