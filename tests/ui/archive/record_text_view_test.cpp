/*
 * Tests the wrapping function wrapRows and the RecordTextView that shows a record's text in rows.
 * wrapRows returns the offset where each row starts, and the tests turn those offsets into
 * substrings to compare. The view tests check a 16 MiB record with no line break: its rows must
 * join back to the exact text, and the accessibility text interface must serve the row at an
 * offset. A final test drives selection with the mouse and keyboard and checks copying.
 */
#include "ui/archive/record_text_view.h"

#include "ui/accessibility/accessibility.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <gtest/gtest.h>

namespace korvela {
namespace {

// The rows as texts, for reading a wrapping at a glance.
QStringList rowsOf(const QString& text, int columns)
{
    // A row runs from its start to the next start, or to the text's end for the last one, so
    // joining the rows gives back the text.
    const std::vector<qsizetype> starts = wrapRows(text, columns);
    QStringList rows;
    for (size_t i = 0; i < starts.size(); ++i)
        rows << text.mid(starts[i], (i + 1 < starts.size() ? starts[i + 1] : text.size()) - starts[i]);
    return rows;
}

TEST(RecordTextWrapping, BreaksAtLinesThenAfterBlanksOrCommasThenAtTheColumn)
{
    struct Case {
        const char* name;
        QString text;
        QStringList rows;
    };
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    // Worked at 8 columns: 21 letters give 8, 8 and 5. In {"a":1, the comma sits at index 6,
    // inside the last quarter (indices 6 and 7), so the break comes after it. The comma at index 1
    // is too early, so the row is cut at 8. In the surrogate case a cut at 8 would split the pair,
    // so the row ends at 7.
    const Case cases[] = {
        {"empty", "", {""}},
        {"short", "abc", {"abc"}},
        {"line breaks", "ab\ncd\n\nef", {"ab\n", "cd\n", "\n", "ef"}},
        {"a final line break adds no row", "ab\n", {"ab\n"}},
        {"unbroken", "abcdefghijklmnopqrstu", {"abcdefgh", "ijklmnop", "qrstu"}},
        {"after a comma in the row's last quarter", R"({"a":1,"b":22})", {R"({"a":1,)", R"("b":22})"}},
        {"a comma too early is no break", "a,cdefghijk", {"a,cdefgh", "ijk"}},
        {"after a blank", "abcdef ghijk lm", {"abcdef ", "ghijk lm"}},
        {"never inside a surrogate pair", "abcdefg" + pair + "hi", {"abcdefg", pair + "hi"}},
        {"a line longer than a row, then a break", "abcdefghij\nk", {"abcdefgh", "ij\n", "k"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rowsOf(c.text, 8), c.rows);
    }
}

TEST(RecordTextView, ShowsA16MiBOneLineRecordWithNothingLostAndReadsItInPieces)
{
    // This is installed before querying below, so the view can return a text interface.
    installAccessibleInterfaces();
    // Compact JSON as records hold it: no line break anywhere.
    QString text;
    text.reserve(16 * 1024 * 1024);
    // Each chunk is 36 UTF-16 units, which is less than the 64-unit margin, so the text stays
    // below 16 MiB. Its Cyrillic word puts characters outside Latin-1 into the text.
    while (text.size() < 16 * 1024 * 1024 - 64)
        text += QStringLiteral(R"({"sample":123456,"text":"значение"},)");
    RecordTextView view;
    view.setFixedWidth(800);
    view.resize(800, 400);
    view.setText(text);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // Every character is in exactly one row, in order.
    ASSERT_GT(view.rowCount(), 100'000);
    QString joined;
    joined.reserve(text.size());
    for (int row = 0; row < view.rowCount(); ++row)
        joined += view.rowText(row);
    // EXPECT_TRUE rather than EXPECT_EQ keeps a failure from printing two 16 MiB strings.
    EXPECT_TRUE(joined == text);

    // Assistive technology asks for the row it reads, not the record.
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(interface, nullptr);
    QAccessibleTextInterface* reading = interface->textInterface();
    ASSERT_NE(reading, nullptr);
    EXPECT_EQ(reading->characterCount(), text.size());
    const int deep = static_cast<int>(text.size() / 2);
    int start = 0;
    int end = 0;
    // Asked at an offset in the middle of the record, the interface must return just the row that
    // holds it, with start and end bracketing the offset.
    const QString line = reading->textAtOffset(deep, QAccessible::LineBoundary, &start, &end);
    const int row = view.rowAtOffset(deep);
    EXPECT_EQ(line, view.rowText(row));
    EXPECT_EQ(start, view.rowStart(row));
    EXPECT_LE(start, deep);
    EXPECT_GT(end, deep);
    // The next line after the offset is the following row.
    EXPECT_EQ(reading->textAfterOffset(deep, QAccessible::LineBoundary, &start, &end), view.rowText(row + 1));
}

TEST(RecordTextView, SelectsWithTheMouseAndCopiesWhatIsSelected)
{
    RecordTextView view;
    view.resize(800, 300);
    // The first row, "первая строка\n", is 14 units long, so offset 14 + 6 is the blank after
    // "вторая". Pressing at its top-left ends the selection just before that blank, and pressing
    // one pixel into character 2 starts it there.
    view.setText(QStringLiteral("первая строка\nвторая строка"));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // From the third character of the first row to the seventh of the second.
    const QPoint from = view.characterRect(2).center() - QPoint(view.characterRect(2).width() / 2 - 1, 0);
    const QPoint to = view.characterRect(14 + 6).topLeft() + QPoint(1, 2);
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(view.viewport(), to);
    // This move carries the held left button, so the view treats it as a drag that extends the
    // selection.
    QMouseEvent drag(QEvent::MouseMove, to, view.viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &drag);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, to);
    EXPECT_EQ(view.selectedText(), QStringLiteral("рвая строка\nвторая"));

    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("рвая строка\nвторая"));
    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.selectedText(), view.text());
    // Shift extends from where the selection began.
    view.select(3, 3);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, to);
    EXPECT_EQ(view.selectedText(), QStringLiteral("вая строка\nвторая"));
}

} // namespace
} // namespace korvela
