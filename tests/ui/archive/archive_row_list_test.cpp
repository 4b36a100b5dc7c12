/*
 * Checks the list that shows archive rows: how tall it asks to be at a given width, what screen
 * readers are told for each row, and when its per-row button or the Enter and Space keys emit
 * detailRequested with a row's reference. Rows come from the local row() helper, which gives a row
 * a reference only when asked. That reference decides whether a row has a button, an accessible
 * description and a request.
 */
#include "ui/archive/archive_row_list.h"

#include <QAccessible>
#include <QTest>
#include <gtest/gtest.h>

namespace korvela {
namespace {

// The reference is a fixed small object, so an emitted one can be compared against it directly.
ArchiveRow row(QString title, QString subtitle, bool detail = false)
{
    ArchiveRow entry{std::move(title), std::move(subtitle), std::nullopt};
    if (detail)
        entry.detailRef = json::object{{"kind", "detail"}, {"id", 1}};
    return entry;
}

TEST(ArchiveRowList, IsAsTallAsItsRowsWrappedAtItsWidth)
{
    ArchiveRowList list;
    list.setRows({row("1 · good", "2024-03-05 10:00:00\nlevel")});
    const int oneRow = list.heightForWidth(900);
    // The subtitle alone already spans two lines, so one row is taller than two font lines.
    EXPECT_GT(oneRow, 2 * list.fontMetrics().height()) << "title and subtitle";

    // A long value without a blank wraps inside the row instead of running
    // off its right edge; the narrower the list, the taller.
    const QString unbroken = QString(600, QLatin1Char('7')) + QStringLiteral(" · good");
    list.setRows({row("1 · good", "2024-03-05 10:00:00\nlevel"), row(unbroken, "2024-03-05 10:00:00\nlevel", true)});
    const int wide = list.heightForWidth(900);
    const int narrow = list.heightForWidth(300);
    // The 600 digits with no blank wrap over several lines at 900 pixels, so two rows are more
    // than twice one.
    EXPECT_GT(wide, 2 * oneRow);
    // At a third of the width the unbroken value needs many more wrapped lines, more than five
    // extra.
    EXPECT_GT(narrow, wide + 5 * list.fontMetrics().height());

    list.setRows({});
    // With no rows the list asks for no height at all.
    EXPECT_EQ(list.heightForWidth(900), 0);
}

TEST(ArchiveRowList, ScreenReadersReadEveryRowAndAreToldWhichHaveMore)
{
    ArchiveRowList list;
    list.resize(700, 400);
    list.setRows({row("12.5 · good", "2024-03-05 10:00:00\nlevel"),
                  row("\"long…\" · good", "2024-03-05 09:00:00\nlevel", true),
                  row(QString(5000, QLatin1Char('x')), "2024-03-05 08:00:00\nlevel")});
    list.show();
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(&list);
    ASSERT_NE(interface, nullptr);
    EXPECT_EQ(interface->text(QAccessible::Name), "Записи");
    ASSERT_EQ(interface->childCount(), 3);
    // The name joins title and subtitle with ". " and turns the subtitle's line break into ", ".
    EXPECT_EQ(interface->child(0)->text(QAccessible::Name), "12.5 · good. 2024-03-05 10:00:00, level");
    EXPECT_EQ(interface->child(0)->text(QAccessible::Description), "");
    EXPECT_EQ(interface->child(1)->text(QAccessible::Description), "Полностью: клавиша Enter");
    // A row shows a bounded part of an overlong text (its whole is in
    // "rows()", and "Полностью" fetches a cut record).
    const QString shown = interface->child(2)->text(QAccessible::Name);
    // The shown name is cut to kShownCharacters followed by an ellipsis, while rows() still holds
    // all 5000 characters.
    EXPECT_TRUE(shown.startsWith(QString(ArchiveRowList::kShownCharacters, QLatin1Char('x')) + QChar(0x2026)));
    EXPECT_EQ(list.rows()[2].title.size(), 5000);
}

TEST(ArchiveRowList, OffersTheRecordOnlyFromItsButtonOrKeysAndOnlyWhileEnabled)
{
    ArchiveRowList list;
    list.resize(700, 400);
    list.setRows({row("a", "t\nlevel"), row("b", "t\nlevel", true)});
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    std::vector<json::object> requested;
    QObject::connect(&list, &ArchiveRowList::detailRequested,
                     [&](const json::object& reference) { requested.push_back(reference); });
    // The clicks below are sent to the viewport at points of this rectangle. A row without a
    // reference has an empty rectangle.
    const QRect button = list.detailButtonRect(1);
    ASSERT_FALSE(button.isEmpty());
    EXPECT_TRUE(list.detailButtonRect(0).isEmpty());

    // 40 pixels to the left of the button, still on the same row.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(button.left() - 40, button.center().y()));
    EXPECT_EQ(requested.size(), 0u) << "a click beside the button";
    // Pressed on the button but let go elsewhere: no request, as with any button.
    QTest::mousePress(list.viewport(), Qt::LeftButton, {}, button.center());
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(requested.size(), 0u);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, button.center());
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested.at(0), (json::object{{"kind", "detail"}, {"id", 1}}));

    list.setCurrentIndex(list.model()->index(0, 0));
    // Row 0 has no reference, so Return on it emits nothing.
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_EQ(requested.size(), 1u) << "the row without a button";
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(list.currentIndex().row(), 1);
    // Space on a row with a reference emits just as Return does.
    QTest::keyClick(&list, Qt::Key_Space);
    EXPECT_EQ(requested.size(), 2u);

    // Disabled, neither the button nor the keys emit.
    list.setDetailEnabled(false);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, button.center());
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_EQ(requested.size(), 2u);
}

} // namespace
} // namespace korvela
