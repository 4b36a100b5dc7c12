/*
 * Drives the dialog-based file picker the way an operator would, on a real shown parent window.
 * The fixture shows that window and writes a 13-byte file into a temporary directory. Each case
 * then starts pickFile, uses shownDialog to find the visible QFileDialog under the window, and
 * acts on it. Only then does it await the returned choice, so shownDialog must follow pickFile.
 * The cases check the file handed back, the Russian wording of the detail list, and that every way
 * of leaving settles the wait.
 */
#include "platform/file_picker.h"

#include "support/test_support.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QTreeView>
#include <functional>
#include <gtest/gtest.h>

using namespace korvela;

namespace {

// The station's real file dialog, driven as an operator drives it.
class FilePickerTest : public ::testing::Test {
protected:
    // Runs before each case, and is also called again by the way-out loop after a case has
    // destroyed the window. Opening with WriteOnly truncates, so the file always holds exactly the
    // 13 bytes of "package bytes".
    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
        // An assertion here ends SetUp early, so a window that never becomes active fails the case
        // before any dialog is opened.
        ASSERT_TRUE(test::activate(window.get()));
        QFile file(directory.filePath(QStringLiteral("plant.korvela")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("package bytes");
    }

    // Polls with qWaitFor's default timeout until the window has a QFileDialog descendant that is
    // visible. This only finds the dialog if the picker parents it under the window.
    QFileDialog* shownDialog() const
    {
        QFileDialog* found = nullptr;
        // On a time-out `found` stays null, which the callers check.
        (void)QTest::qWaitFor([&] { return (found = window->findChild<QFileDialog*>()) && found->isVisible(); });
        // Keys go to the name field only while the dialog is the active window.
        if (found)
            (void)test::activate(found);
        // Returns null on a time-out, and every caller asserts on that before using the dialog.
        return found;
    }

    // Returns the button for the given standard role, such as Open or Cancel, from the first
    // QDialogButtonBox found in the dialog.
    static QAbstractButton* standardButton(QFileDialog* dialog, QDialogButtonBox::StandardButton which)
    {
        return dialog->findChild<QDialogButtonBox*>()->button(which);
    }

    static void typePath(QFileDialog* dialog, const QString& path)
    {
        // Found by object name in the widget-based dialog, which the open case confirms through
        // DontUseNativeDialog.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setFocus();
        // Entered whole: typed key by key, the offscreen platform lets the
        // name's completion list take the focus, which a real display does not.
        name->setText(path);
    }


public:
    // Reached by the cases' actions below.
    QTemporaryDir directory;
    // A unique_ptr so the parent-going case can destroy the window mid-test with reset().
    std::unique_ptr<QWidget> window;
    // The fields are public so the case lambdas, which receive the fixture by reference, can reach
    // the directory and the window.
    DialogFilePicker picker;
};

TEST_F(FilePickerTest, OpenGivesTheTypedFileWithItsSizeAndBytes)
{
    // The choice is held unawaited: the dialog has to be found and driven while it is still
    // pending.
    auto choice = picker.pickFile(window.get(), "Загрузить сценарий из файла");
    QFileDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    // Minimising a modal dialog would take the station's window with it.
    EXPECT_FALSE(test::offersMinimiseOrMaximise(*dialog));
    // A full path into the temporary directory, so the dialog's starting folder does not matter.
    typePath(dialog, directory.filePath(QStringLiteral("plant.korvela")));
    QTest::mouseClick(standardButton(dialog, QDialogButtonBox::Open), Qt::LeftButton);

    const std::optional<PickedFile> file = test::await(std::move(choice));
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->name, "plant.korvela");
    // 13 is the length of "package bytes" as written in SetUp.
    EXPECT_EQ(file->size, 13);
    EXPECT_EQ(file->readAll(), "package bytes");
}

// Whatever the environment's locale ("C" here), the list speaks Russian:
// folders, sizes and dates.
TEST_F(FilePickerTest, TheListIsInRussianWhateverTheLocale)
{
    // A subfolder makes the list show a directory row next to the file row.
    ASSERT_TRUE(QDir(directory.path()).mkdir(QStringLiteral("архив")));
    auto choice = picker.pickFile(window.get(), "Загрузить сценарий из файла");
    QFileDialog* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    // Points the view at the temporary directory so both rows can appear in it.
    dialog->setDirectory(directory.path());
    auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(details, nullptr);
    const QAbstractItemModel* list = details->model();
    // Returns columns 1 to 3 of the row whose first column equals name, or an empty list if no
    // such row is loaded yet. Under the root index these are size, type and date.
    const auto row = [&](const QString& name) -> QStringList {
        const QModelIndex root = details->rootIndex();
        for (int r = 0; r < list->rowCount(root); ++r) {
            if (list->index(r, 0, root).data().toString() != name)
                continue;
            QStringList columns;
            for (int c = 1; c < 4; ++c)
                columns << list->index(r, c, root).data().toString();
            return columns;
        }
        return {};
    };
    // The file system model fills rows in asynchronously, so the test waits until both rows are
    // present before reading them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !row(QStringLiteral("архив")).isEmpty() && !row(QStringLiteral("plant.korvela")).isEmpty(); }));
    const QStringList folder = row(QStringLiteral("архив"));
    const QStringList file = row(QStringLiteral("plant.korvela"));
    // A folder's size column is empty, and its type reads as the Russian word for folder.
    EXPECT_EQ(folder.value(0), QString());
    EXPECT_EQ(folder.value(1), QStringLiteral("Папка"));
    // Size uses the Russian byte unit: 13 bytes shows as "13 Б".
    EXPECT_EQ(file.value(0), QStringLiteral("13 Б"));
    // Two-digit day and month, a four-digit year, then hours and minutes, separated by dots and a
    // colon.
    const QRegularExpression shortDate(QStringLiteral("^\\d{2}\\.\\d{2}\\.\\d{4} \\d{2}:\\d{2}$"));
    EXPECT_TRUE(shortDate.match(folder.value(2)).hasMatch()) << folder.value(2).toStdString();
    EXPECT_TRUE(shortDate.match(file.value(2)).hasMatch()) << file.value(2).toStdString();
    // Rejecting must settle the choice with no file.
    dialog->reject();
    EXPECT_FALSE(test::await(std::move(choice)).has_value());
}

// Every way of leaving the dialog settles the wait, with nothing chosen
// unless the operator opened a file.
TEST_F(FilePickerTest, EveryWayOutSettlesTheWait)
{
    // Each case pairs a way of leaving the dialog with whether a file must come back.
    struct Case {
        const char* what;
        std::function<void(FilePickerTest&, QFileDialog*)> leave;
        bool chosen;
    };
    const Case cases[] = {
        {"Enter in the name field",
         [](FilePickerTest& test, QFileDialog* dialog) {
             typePath(dialog, test.directory.filePath(QStringLiteral("plant.korvela")));
             // typePath gave the name field focus, so Return lands in that field and accepts the
             // typed path.
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
         },
         true},
        {"Cancel",
         [](FilePickerTest&, QFileDialog* dialog) {
             QTest::mouseClick(standardButton(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
         },
         false},
        {"Escape", [](FilePickerTest&, QFileDialog*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); },
         false},
        {"closing the dialog's window", [](FilePickerTest&, QFileDialog* dialog) { dialog->window()->close(); },
         false},
        {"the parent window going away",
         [](FilePickerTest& test, QFileDialog*) { test.window.reset(); },
         false},
    };
    // The cases run one after another on the same fixture and picker.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case that destroyed the parent leaves window null, so the fixture is rebuilt before
        // the next case opens a dialog.
        if (!window)
            SetUp();
        auto choice = picker.pickFile(window.get(), "Загрузить сценарий из файла");
        QFileDialog* dialog = shownDialog();
        ASSERT_NE(dialog, nullptr);
        // After the parent-going case the dialog pointer is not used again, since the dialog went
        // away with its parent.
        c.leave(*this, dialog);
        // Only the Enter case expects a file; every other way out must still finish the wait, with
        // nothing chosen.
        EXPECT_EQ(test::await(std::move(choice)).has_value(), c.chosen);
    }
}

} // namespace
