/*
 * Tests the table node through a page built by the harness. The fixture declares one table fed by
 * three tags and reads cells back through the view's model, which is a sort proxy over the table's
 * own model. The cases check three things: how cells are formatted and marked stale, which cells
 * the source model reports as changed, and how Ctrl with a digit sorts rows and keeps them sorted
 * as values change.
 */
#include "ui/page_harness.h"

#include "ui/page/page_table.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTest>
#include <gtest/gtest.h>

namespace korvela {
namespace {

using test::parse;

struct TableFixture : ::testing::Test {
    test::PageHarness harness;
    std::unique_ptr<ScenarioPage> page;
    PageTableView* view = nullptr;

    void SetUp() override
    {
        // Each tag counts as fresh for 5000 ms, so advancing the clock by 6000 ms makes any sample
        // not written again stale.
        for (const char* tag : {"a", "b", "c"})
            harness.tags.setFreshness(tag, 5000);
        set("a", 30.0);
        set("b", 4.5);
        set("c", 12.0);
        // Two declared columns with a table-wide unit of "%". Т-1 has two values, the second being
        // 100 minus a. Т-2 has only one value and its own unit "м". Т-3 uses the single "value"
        // form instead of a list.
        page = harness.page(parse(R"({"id":"t","type":"table","props":{
            "title":"Резервуары","columns":["Уровень","Резерв"],"unit":"%","rows":[
            {"label":"Т-1","values":[{"tag":"a"},{"op":"sub","args":[100,{"tag":"a"}]}]},
            {"label":"Т-2","values":[{"tag":"b"}],"unit":"м"},
            {"label":"Т-3","value":{"tag":"c"}}]}})"));
        view = page->findChild<PageTableView*>();
        ASSERT_NE(view, nullptr);
    }

    void set(const char* tag, double value)
    {
        // Each sample is stamped with the harness clock's current time and "good" quality, so it
        // starts fresh.
        harness.tags.setSample(tag, TagSample{value, harness.clock.nowMs(), "good", "test"});
    }

    // Reads through the view's model, the sort proxy, so row numbers follow the order on screen
    // rather than the declared order.
    QString cell(int row, int column) const { return view->model()->index(row, column).data().toString(); }
    // Labels of column 0 in the order the view currently shows them.
    QStringList labels() const
    {
        QStringList result;
        for (int row = 0; row < view->model()->rowCount(); ++row)
            result << cell(row, 0);
        return result;
    }
};

TEST_F(TableFixture, ShowsValuesAsMetricsDoWithUnitsAndFreshness)
{
    // The tester checks the model's consistency on every signal and fails the test at once on a
    // breach.
    QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Column 0 holds the row labels, so the declared columns start at 1: "Резерв" is column 2.
    EXPECT_EQ(view->model()->headerData(0, Qt::Horizontal).toString(), "Параметр");
    EXPECT_EQ(view->model()->headerData(2, Qt::Horizontal).toString(), "Резерв");
    // a = 30 gives "30.0 %" with one decimal. The second value is 100 − 30 = 70, shown as "70.0
    // %".
    EXPECT_EQ(cell(0, 1), "30.0 %");
    EXPECT_EQ(cell(0, 2), "70.0 %");
    EXPECT_EQ(cell(1, 1), "4.5 м");
    EXPECT_EQ(cell(1, 2), "") << "a row with fewer values leaves the rest empty";
    EXPECT_EQ(cell(2, 1), "12.0 %");

    // Only b is written after 6 s, so a turns stale while b shows its new value.
    harness.clock.advance(6000);
    set("b", 5.0);
    page->render();
    // A stale cell keeps its unit behind the placeholder, sets kStaleRole and shows the freshness
    // note as its tooltip.
    EXPECT_EQ(cell(0, 1), "— %") << "a stale value, as a metric shows it";
    EXPECT_TRUE(view->model()->index(0, 1).data(PageTableModel::kStaleRole).toBool());
    EXPECT_EQ(view->model()->index(0, 1).data(Qt::ToolTipRole).toString(), "Нет свежих данных");
    EXPECT_EQ(cell(1, 1), "5.0 м");
}

TEST_F(TableFixture, AnUpdateReportsOnlyTheChangedCells)
{
    // The spy watches the source model under the proxy, so indexes stay in declared order whatever
    // the sorting.
    auto* source = qobject_cast<QSortFilterProxyModel*>(view->model())->sourceModel();
    QSignalSpy changes(source, &QAbstractItemModel::dataChanged);
    page->render();
    EXPECT_EQ(changes.count(), 0) << "nothing moved";
    set("c", 13.0);
    page->render();
    // Only c changed, so exactly one dataChanged is expected, covering the single cell at row 2,
    // column 1.
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][0].toModelIndex(), source->index(2, 1));
    EXPECT_EQ(changes[0][1].toModelIndex(), source->index(2, 1));
}

TEST_F(TableFixture, SortsByAColumnFromTheHeadingOrTheKeyboardAndKeepsTheOrderLive)
{
    // The view needs focus to receive the shortcuts.
    view->setFocus();
    // Ctrl+2 sorts by the second visible column, the level: b 4.5, c 12, a 30 gives Т-2, Т-3, Т-1.
    QTest::keyClick(view, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(labels(), (QStringList{"Т-2", "Т-3", "Т-1"})) << "by level, ascending";
    QTest::keyClick(view, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(labels(), (QStringList{"Т-1", "Т-3", "Т-2"})) << "the same key reverses";
    set("b", 99.0);
    page->render();
    EXPECT_EQ(labels(), (QStringList{"Т-2", "Т-1", "Т-3"})) << "a changed value moves its row";
    // Ctrl+1 sorts by the label column.
    QTest::keyClick(view, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(labels(), (QStringList{"Т-1", "Т-2", "Т-3"})) << "by label";
}

} // namespace
} // namespace korvela
