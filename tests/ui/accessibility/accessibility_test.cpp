// What a screen reader finds: every visible text and control of the shell,
// its dialogs and the demo's pages has a name, and every button a press
// action that does what a click does.
#include "ui/accessibility/accessibility.h"

#include "core/crypto.h"
#include "core/encoding.h"
#include "runtime/access/access_store.h"
#include "runtime/access/device_access.h"
#include "runtime/engine/engine.h"
#include "scenario/package.h"
#include "support/test_support.h"
#include "ui/dialogs/access_dialog.h"
#include "ui/dialogs/administration_dialog.h"
#include "ui/shell/auto_hide_navigation.h"
#include "ui/dialogs/command_confirmation_dialog.h"
#include "ui/shell/engine_shell.h"
#include "ui/dialogs/historian_dialog.h"
#include "ui/page_harness.h"
#include "ui/page/page_widgets.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/station_screens.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace korvela {
namespace {

constexpr int64_t kNowMs = 1'700'000'000'000;

// Roles counted as text, each of which must have a name if it shows anything; an AlertMessage such
// as a warning line is held to the same rule as a plain label.
bool isText(QAccessible::Role role)
{
    return role == QAccessible::StaticText || role == QAccessible::AlertMessage;
}

// Roles an operator can act on. Each of these must have a name, whatever it displays. All other
// roles, such as panes, groupings and windows, may stay nameless.
bool isControl(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::PageTab:
        return true;
    default:
        return false;
    }
}

// Push and tool buttons, checkable or not; check boxes keep their toggle.
bool isButton(const QAccessibleInterface* node)
{
    // qobject_cast of a null object() yields null, so an interface with no QObject of its own,
    // such as a painted metric, never counts as a button.
    return qobject_cast<const QPushButton*>(node->object()) || qobject_cast<const QToolButton*>(node->object());
}

// A text that shows nothing has nothing to say.
bool showsText(const QAccessibleInterface* node)
{
    // Only labels and PageText are checked for emptiness. Any other text role, including one with
    // no QObject behind it, is taken to show something and so must carry a name.
    if (const auto* label = qobject_cast<const QLabel*>(node->object()))
        return !label->text().isEmpty();
    if (const auto* text = qobject_cast<const PageText*>(node->object()))
        return !text->text().isEmpty();
    return true;
}

// Depth-first walk that appends one line per problem. `path` grows by one class name per level, so
// a nameless label reads like "/EngineShell/QWidget/QLabel: no name".
void collectProblems(QAccessibleInterface* node, const QString& path, QStringList& problems)
{
    // An invisible node ends the walk for its whole subtree, so widgets inside a hidden panel are
    // never reported. The null check covers a child() or queryAccessibleInterface() that returns
    // no interface.
    if (!node || node->state().invisible)
        return;
    const QAccessible::Role role = node->role();
    // Trimmed, so a name made only of spaces counts as missing.
    const QString name = node->text(QAccessible::Name).trimmed();
    // "?" marks an interface with no QObject, as a metric its container paints has.
    const QString where = path + QLatin1Char('/') + (node->object() ? node->object()->metaObject()->className() : "?");
    // && binds tighter than ||, so this reads (text that shows something, or any control) with an
    // empty name. An empty QLabel is let through, but a nameless control is always reported.
    if ((isText(role) && showsText(node) || isControl(role)) && name.isEmpty())
        problems << where + QStringLiteral(": no name");
    // Disabled buttons are exempt from the press-action rule; enabled push and tool buttons must
    // offer it.
    if (isButton(node) && !node->state().disabled) {
        QAccessibleActionInterface* actions = node->actionInterface();
        if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
            problems << where + QStringLiteral(" \"") + name + QStringLiteral("\": no press action");
    }
    // Children are walked with this node's path as their prefix.
    for (int i = 0; i < node->childCount(); ++i)
        collectProblems(node->child(i), where, problems);
}

// One line per problem, empty when a screen reader finds everything.
std::string accessibilityProblems(QWidget* root)
{
    QStringList problems;
    collectProblems(QAccessible::queryAccessibleInterface(root), QString(), problems);
    // An empty list joins to "", which is what the tests compare against for "no problems".
    return problems.join(QLatin1Char('\n')).toStdString();
}

// Every interface below `root` that shows, with its name.
void collectNamed(QAccessibleInterface* node, std::vector<QAccessibleInterface*>& out)
{
    // Same visibility rule as collectProblems. A parent is pushed before its children, so the
    // result is in depth-first pre-order.
    if (!node || node->state().invisible)
        return;
    out.push_back(node);
    for (int i = 0; i < node->childCount(); ++i)
        collectNamed(node->child(i), out);
}

// Returns the first shown interface, in pre-order, whose name equals `name` exactly, without
// trimming. Returns null when none matches or when the root itself is invisible.
QAccessibleInterface* findByName(QWidget* root, const QString& name)
{
    std::vector<QAccessibleInterface*> nodes;
    collectNamed(QAccessible::queryAccessibleInterface(root), nodes);
    for (QAccessibleInterface* node : nodes)
        if (node->text(QAccessible::Name) == name)
            return node;
    return nullptr;
}

class AccessibilityTest : public ::testing::Test {
protected:
    // ShellAccessibilityTest calls this from its own SetUp, so every test in both fixtures
    // installs the interfaces before building any widget.
    void SetUp() override { installAccessibleInterfaces(); }
};

// A page's texts and metrics, read from a small page with every kind of text.
TEST_F(AccessibilityTest, PageTextsAndMetricsAreReadWithTheirValues)
{
    test::PageHarness harness;
    // "flow" is never given a value, so its metric must read as "Расход: —" and carry the
    // no-fresh-data description checked at the end.
    harness.setTags(json::object{{"pressure", 21.5}});
    // The table "soon" has no props. The problem scan below must still pass with it on the page.
    auto page = harness.page(test::parse(R"({"id": "root", "type": "column", "children": [
        {"id": "caption", "type": "label", "props": {"text": "Котёл 1"}},
        {"id": "pressure", "type": "metric", "props": {"title": "Давление", "unit": "бар",
            "value": {"op": "format", "args": [{"tag": "pressure"}, 2]}}},
        {"id": "flow", "type": "metric", "props": {"title": "Расход", "value": {"tag": "flow"}}},
        {"id": "soon", "type": "table"}
    ]})"));
    page->show();

    EXPECT_EQ(accessibilityProblems(page.get()), "");
    EXPECT_NE(findByName(page.get(), QStringLiteral("Котёл 1")), nullptr);
    // The name joins title, value and unit. 21.5 formatted with 2 decimals gives "21.50", so the
    // name is "Давление: 21.50 бар".
    QAccessibleInterface* pressure = findByName(page.get(), QStringLiteral("Давление: 21.50 бар"));
    ASSERT_NE(pressure, nullptr);
    EXPECT_EQ(pressure->role(), QAccessible::StaticText);
    // A fresh value adds no description, unlike the missing one below.
    EXPECT_EQ(pressure->text(QAccessible::Description), QString());
    QAccessibleInterface* flow = findByName(page.get(), QStringLiteral("Расход: —"));
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->text(QAccessible::Description), QStringLiteral("Нет свежих данных"));
}

// Metrics are painted by their container, and a screen reader still finds
// each of them as a child of it, between the container's widgets in the order
// they are read, and at the place it occupies on the screen.
TEST_F(AccessibilityTest, PaintedMetricsAreChildrenOfTheirContainerInReadingOrder)
{
    test::PageHarness harness;
    // With no unit, the names come out as "А: 1" and "Б: 2".
    harness.setTags(json::object{{"a", 1}, {"b", 2}});
    auto page = harness.page(test::parse(R"({"id": "grid", "type": "grid", "children": [
        {"id": "first", "type": "label", "props": {"text": "Котёл 1"}},
        {"id": "ma", "type": "metric", "props": {"title": "А", "value": {"tag": "a"}}},
        {"id": "second", "type": "label", "props": {"text": "Котёл 2"}},
        {"id": "mb", "type": "metric", "props": {"title": "Б", "value": {"tag": "b"}}}
    ]})"));
    page->show();
    // Waiting for the window to be exposed lets the layout settle before the rectangles are
    // compared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));

    QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(page->findChild<QWidget*>("grid"));
    ASSERT_NE(grid, nullptr);
    QStringList names;
    // Label widgets and painted metrics must come out interleaved in declaration order, not
    // widgets first.
    for (int i = 0; i < grid->childCount(); ++i)
        names << grid->child(i)->text(QAccessible::Name);
    EXPECT_EQ(names, (QStringList{"Котёл 1", "А: 1", "Котёл 2", "Б: 2"}));

    // Index 3 is the metric "mb".
    QAccessibleInterface* metric = grid->child(3);
    EXPECT_EQ(metric->role(), QAccessible::StaticText);
    EXPECT_EQ(metric->parent(), grid);
    EXPECT_EQ(grid->indexOfChild(metric), 3);
    // A second child(3) must return the same pointer, so the metric's interface is kept rather
    // than made anew on each query.
    EXPECT_EQ(grid->child(3), metric) << "one interface per metric, kept";
    // rect() is in screen coordinates, while geometry() is relative to the parent. So only the
    // sizes are compared, and childAt, which also takes screen coordinates, is probed at the
    // centre.
    const QRect area = metric->rect();
    EXPECT_EQ(area.size(), test::pageItem(*page, "mb")->geometry().size());
    EXPECT_EQ(grid->childAt(area.center().x(), area.center().y()), metric);
}

// Names follow the values without the widgets being made again.
TEST_F(AccessibilityTest, ValueChangesAreAnnouncedOnTheSameObject)
{
    // The update handler is a plain function pointer, so the capture-less lambda below can reach
    // only static storage. These vectors are cleared at the start of each run for that reason.
    static std::vector<std::pair<QObject*, QAccessible::Event>> events;
    // A metric its container paints has no object of its own: its events
    // name its interface.
    static std::vector<std::pair<QAccessibleInterface*, QAccessible::Event>> interfaceEvents;
    events.clear();
    interfaceEvents.clear();
    // Every accessibility event is recorded twice: once by its object and once by its interface.
    QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        events.emplace_back(event->object(), event->type());
        interfaceEvents.emplace_back(event->accessibleInterface(), event->type());
    });
    // As a screen reader's arrival does.
    QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
    ASSERT_NE(platform, nullptr);
    // Update events are only delivered while accessibility is active. Activating the platform
    // makes them reach the handler installed above.
    platform->setActive(true);

    test::PageHarness harness;
    harness.setTags(json::object{{"pressure", 21.5}});
    auto page = harness.page(test::parse(R"({"id": "pressure", "type": "metric", "props": {"title": "Давление",
        "unit": "бар", "value": {"op": "format", "args": [{"tag": "pressure"}, 2]}}})"));
    page->show();
    // The interface and its object are taken before the value changes. The checks below require
    // that the same ones receive the new name and the events.
    QAccessibleInterface* before = findByName(page.get(), QStringLiteral("Давление: 21.50 бар"));
    ASSERT_NE(before, nullptr);
    QObject* metric = before->object();
    // Events from building and showing the page are dropped, so only those caused by the re-render
    // are counted.
    events.clear();
    interfaceEvents.clear();

    // 22.0 with two decimals must turn the name into "Давление: 22.00 бар" after render().
    harness.setTags(json::object{{"pressure", 22.0}});
    page->render();

    // Deactivated and uninstalled before any check, so later tests in the process do not write
    // into these static vectors.
    platform->setActive(false);
    QAccessible::installUpdateHandler(nullptr);
    EXPECT_EQ(before->text(QAccessible::Name), QStringLiteral("Давление: 22.00 бар"));
    const auto announced = [&](QAccessible::Event kind) {
        // Exactly one event of each kind is required, so a render that announces the same change
        // twice fails.
        return std::count(events.begin(), events.end(), std::make_pair(metric, kind)) == 1;
    };
    EXPECT_TRUE(announced(QAccessible::ValueChanged));
    EXPECT_TRUE(announced(QAccessible::NameChanged));
    // The same count by interface covers a metric whose events carry no object.
    const auto announcedBy = [&](QAccessible::Event kind) {
        return std::count(interfaceEvents.begin(), interfaceEvents.end(), std::make_pair(before, kind)) == 1;
    };
    EXPECT_TRUE(announcedBy(QAccessible::ValueChanged));
    EXPECT_TRUE(announcedBy(QAccessible::NameChanged));
}

// The main window with the demo applied and an operator logged in, and the
// dialogs it opens.
class ShellAccessibilityTest : public AccessibilityTest {
protected:
    void SetUp() override
    {
        AccessibilityTest::SetUp();
        // Without the demo package the whole fixture is skipped, not failed.
        const auto demo = test::demoPackageBytes();
        if (!demo)
            GTEST_SKIP() << "the demo package is only built with the development trust root";
        // The package reaches Engine::open base64-encoded under "engine.scenario", so it must be
        // set before the open below.
        preferences->set("engine.scenario", base64Encode(*demo));
        engine = test::await(Engine::open({preferences, &clock, directory.path().toStdString()}));
        // Passwords are hashed as SHA-256 of the password followed by the salt. The store lives
        // under the fixture's temporary directory.
        access = std::make_shared<DeviceAccess>(
            [] { return std::string("client"); }, engine->localNodeId(), std::nullopt, [] { return nullptr; },
            std::make_shared<FileAccessStore>(directory.path().toStdString() + "/access", "access"),
            DeviceAccess::Options{&clock, [](std::string_view password, std::string_view salt) {
                                      return sha256(std::string(password) + std::string(salt));
                                  }});
        // The store is loaded before the access is bound to the engine.
        test::await(access->load());
        engine->bindAccess(access);
    }

    void login()
    {
        // Sets up access with two passwords, then logs in with the first. Call this after SetUp,
        // and before showShell when the shell should see an operator.
        test::await(access->setup("first-password-1", "second-password-2"));
        test::await(access->login("first-password-1"));
    }

    void showShell()
    {
        // The shell gets a raw pointer to the engine. It is declared last among the members, so it
        // is destroyed before the access and the engine, and the temporary directory goes last.
        shell = std::make_unique<EngineShell>(engine.get(), nullptr, nullptr, std::nullopt, nullptr);
        shell->resize(1280, 800);
        shell->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get()));
    }

    // Destroyed after everything below it, so the engine and access files stay on disk until
    // nothing uses them.
    QTemporaryDir directory;
    ManualClock clock{kNowMs};
    std::shared_ptr<MemoryPreferences> preferences = std::make_shared<MemoryPreferences>();
    std::unique_ptr<Engine> engine;
    std::shared_ptr<DeviceAccess> access;
    std::unique_ptr<EngineShell> shell;
};

TEST_F(ShellAccessibilityTest, ShellAndDemoPagesAreNamedAndDestinationsPress)
{
    login();
    showShell();
    // The panel is opened through the handle's accessible press action, not a mouse click.
    AutoHideNavigation* navigation = shell->navigation();
    ASSERT_NE(navigation, nullptr);
    // Revealed as assistive technology does it: through the handle's press.
    QAccessible::queryAccessibleInterface(navigation->handle())
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(QTest::qWaitFor([&] { return navigation->panelVisible(); }));

    // Checked while the panel is shown; hidden, its buttons would be skipped as invisible and
    // prove nothing.
    EXPECT_EQ(accessibilityProblems(shell.get()), "");

    const auto destinations = navigation->destinationButtons();
    // At least two destinations are needed, so that the second one is not the page already shown.
    ASSERT_GE(destinations.size(), 2u);
    QAbstractButton* second = destinations[1];
    QAccessibleInterface* destination = QAccessible::queryAccessibleInterface(second);
    EXPECT_EQ(destination->text(QAccessible::Name), second->text());
    // Before the press it must be checkable and not checked, so the checked state afterwards comes
    // from the press.
    EXPECT_TRUE(destination->state().checkable);
    EXPECT_FALSE(destination->state().checked);

    // The press goes through the same action interface a screen reader uses.
    destination->actionInterface()->doAction(QAccessibleActionInterface::pressAction());

    // The press went to the page, as a click does: the second page shows and
    // its destination reports itself checked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell->navigation()->destinationButtons().size() > 1
                                             && shell->navigation()->destinationButtons()[1]->isChecked(); }));
    // Buttons are looked up again through the shell rather than through `second`. The wait above
    // checks the size before indexing.
    QAccessibleInterface* pressed = QAccessible::queryAccessibleInterface(shell->navigation()->destinationButtons()[1]);
    EXPECT_TRUE(pressed->state().checked);
    // The newly shown page must also pass the scan.
    EXPECT_EQ(accessibilityProblems(shell.get()), "");
}

TEST_F(ShellAccessibilityTest, DialogsNameTheirFieldsAndTitles)
{
    // Each dialog is shown, checked for title, names and field captions, then closed.
    const auto checkDialog = [](QDialog& dialog) {
        dialog.show();
        // Minimising a modal dialog would take the station's window with it.
        EXPECT_FALSE(test::offersMinimiseOrMaximise(dialog)) << dialog.windowTitle().toStdString();
        // The dialog's accessible name must equal its window title.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&dialog)->text(QAccessible::Name), dialog.windowTitle());
        EXPECT_EQ(accessibilityProblems(&dialog), "") << dialog.windowTitle().toStdString();
        // Each field is called what its caption says.
        for (QLineEdit* field : dialog.findChildren<QLineEdit*>()) {
            // Each field's accessible name must match the caption of a label that is its buddy.
            const QString name = QAccessible::queryAccessibleInterface(field)->text(QAccessible::Name);
            bool captioned = false;
            for (QLabel* label : dialog.findChildren<QLabel*>())
                captioned = captioned || (label->buddy() == field && label->text().remove(QLatin1Char('&')) == name);
            EXPECT_TRUE(captioned) << name.toStdString();
        }
        dialog.close();
    };

    // This dialog is checked before login() sets the passwords and must have four fields; the
    // login dialog is checked afterwards.
    AccessDialog setup(access, true, nullptr);
    checkDialog(setup);
    EXPECT_EQ(setup.findChildren<QLineEdit*>().size(), 4u);
    login();
    AccessDialog loginDialog(access, false, nullptr);
    checkDialog(loginDialog);
    AdministrationDialog administration(true, false);
    checkDialog(administration);
    SettingsDialog settings(*engine);
    checkDialog(settings);

    // The catalogue dialog needs a served catalogue; loadedDialog must return one before it can be
    // checked.
    test::ServedCatalogue catalogue(*preferences, clock);
    const std::unique_ptr<CatalogDialog> catalog = catalogue.loadedDialog(nullptr);
    ASSERT_NE(catalog, nullptr);
    checkDialog(*catalog);
    checkDialog(*test::deviceControlDialog(*engine, nullptr));
    checkDialog(*test::recoveryDialog(*engine, access, nullptr));
    ConnectionsDialog connections(*engine);
    checkDialog(connections);
    // At least one field is required, so the caption loop has something to check in this dialog.
    EXPECT_FALSE(connections.findChildren<QLineEdit*>().isEmpty());
    CommandPreview preview;
    preview.actionId = "start";
    CommandConfirmationDialog command(*engine, preview);
    checkDialog(command);
    // Exactly one field here, and the caption rule applies to it.
    EXPECT_EQ(command.findChildren<QLineEdit*>().size(), 1u);
    HistorianDialog historian(*preferences, nullptr);
    checkDialog(historian);
}

TEST_F(AccessibilityTest, TheArchiveAndJournalViewersAreNamedAndPress)
{
    test::PageHarness harness;
    const auto page = test::archivePage(harness);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    // Pending events are processed once so the page's queued updates land before the scan.
    QCoreApplication::processEvents();
    EXPECT_EQ(accessibilityProblems(page.get()), "");
}

} // namespace
} // namespace korvela
