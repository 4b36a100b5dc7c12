// The trend on its page over a real SQLite historian: what it paints where
// (lines, gaps, the live end), how the operator moves it by pointer and
// keys, what the cursor reads, the CSV it exports, and the page element
// with and without props.
#include "ui/chart/chart_widget.h"
#include "ui/page_harness.h"

#include "platform/file_picker.h"
#include "runtime/history/historian.h"
#include "runtime/history/historian_database.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

namespace korvela {
namespace {

// The fixed instant the manual clock starts at; the archive and the live sample are placed
// relative to it.
constexpr int64_t kNow = 1'700'000'600'000;
constexpr int64_t kMinute = 60'000;
// The same colour as the pen's "color" in the default props; painted() compares pixels against it
// exactly.
constexpr QRgb kRed = 0xFFFF0000;

// Forwards the chart's queries to the real historian and records each request, so tests can check
// which columns and bounds the chart asked for.
class HistorianSource final : public ScenarioDataSource {
public:
    explicit HistorianSource(Historian& historian) : historian_(historian) {}
    bool canExecute(const std::string&) const override { return false; }
    QCoro::Task<json::object> execute(std::string, std::shared_ptr<ActionIntent>) override
    {
        // Actions are refused: canExecute is always false, and execute throws before reaching its
        // co_return.
        throw StateError("no actions");
        co_return json::object();
    }
    QCoro::Task<json::object> query(json::object request) override
    {
        requests.push_back(request);
        QCoro::Task<json::object> asking = historian_.query(std::move(request));
        json::object answer = co_await std::move(asking);
        co_return answer;
    }

    std::vector<json::object> requests;

private:
    Historian& historian_;
};

// Records the suggested name and returns whatever path the test set; an empty path acts like a
// cancelled save dialog.
class SavePicker final : public FilePicker {
public:
    std::optional<std::string> path;
    std::string suggested;
    QCoro::Task<std::optional<PickedFile>> pickFile(QWidget*, const std::string&) override { co_return std::nullopt; }
    QCoro::Task<std::optional<std::string>> pickSaveFile(QWidget*, const std::string&,
                                                         const std::string& suggestedName) override
    {
        suggested = suggestedName;
        std::optional<std::string> chosen = path;
        co_return chosen;
    }
};

// Ten minutes of "level": 25 until a bad sample five minutes ago, nothing
// drawable for a minute, then 75; the store's sample of now is 50.
class ChartTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        settings.sqlitePath = dir.filePath("history.sqlite").toStdString();
        settings.lowSpaceBytes = 0;
        {
            // The database is closed at the end of this block, before the historian opens the same
            // file. It is seeded with 300 good samples of 25 (one per second for five minutes),
            // one bad sample, a silent minute, and then 240 good samples of 75 ending a second
            // before now.
            HistorianDatabase database(settings, "station");
            std::vector<HistoryRow> rows;
            for (int64_t ms = kNow - 10 * kMinute; ms < kNow - 5 * kMinute; ms += 1000)
                rows.push_back(HistoryRow{"level", ms, "good", "25"});
            rows.push_back(HistoryRow{"level", kNow - 5 * kMinute, "bad", "25"});
            for (int64_t ms = kNow - 4 * kMinute; ms < kNow; ms += 1000)
                rows.push_back(HistoryRow{"level", ms, "good", "75"});
            database.write(ArchiveScope{"station", "acme/plant"}, rows, {});
        }
        historian = std::make_unique<Historian>(settings, clock);
        historian->identify("station");
        // Configured with the same scope the rows were written under, so queries find them.
        historian->configure(json::parse(R"({"level":{"type":"number"}})").as_object(), "acme/plant");
        source = std::make_unique<HistorianSource>(*historian);
        // The live sample of 50 at kNow keeps a 5 s freshness; notifyListeners delivers it to any
        // chart already listening.
        tags.setFreshness("level", 5000);
        tags.setSample("level", TagSample{json::value(50), kNow, "good", ""});
        tags.notifyListeners();
    }

    std::unique_ptr<ChartWidget> chart(const char* props = R"({"pens": [{"tag": "level", "label": "Уровень",
        "unit": "%", "color": "ffff0000"}], "axes": [{"min": 0, "max": 100}]})")
    {
        auto widget = std::make_unique<ChartWidget>(ChartProps::read("trend", json::parse(props).as_object()), tags,
                                                    source.get(), clock);
        // The widget is sized and shown, and events are processed, before loading history, because
        // the query asks for as many columns as the plot is wide.
        widget->resize(700, 360);
        widget->show();
        QCoreApplication::processEvents();
        test::await(widget->loadHistory());
        return widget;
    }

    static QWidget* plot(ChartWidget& chart) { return chart.findChild<QWidget*>("trendPlot"); }

    // Whether the pen's colour is painted in the column of `ms`, near `value`
    // (or, without a value, anywhere in the column).
    static bool painted(ChartWidget& chart, int64_t ms, std::optional<double> value)
    {
        const QImage image = plot(chart)->grab().toImage();
        const TrendFrame frame = chart.frame();
        const int x = static_cast<int>(frame.x(ms));
        // With a value, looks in a 5-pixel band centred on that value's y; without one, it scans
        // the whole plot height in that column.
        const int top = value ? static_cast<int>(frame.y(*value, 0)) - 2 : static_cast<int>(frame.plot.top());
        const int bottom = value ? top + 4 : static_cast<int>(frame.plot.bottom());
        for (int y = top; y <= bottom; ++y)
            if (image.pixel(x, y) == kRed)
                return true;
        return false;
    }

    void key(ChartWidget& chart, int code, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(plot(chart), static_cast<Qt::Key>(code), modifiers);
    }

    QTemporaryDir dir;
    HistorianSettings settings;
    ManualClock clock{kNow};
    TagStore tags{clock};
    std::unique_ptr<Historian> historian;
    std::unique_ptr<HistorianSource> source;
};

TEST_F(ChartTest, PaintsTheArchiveAndTheLiveEndWithTheBadStretchLeftOpen)
{
    auto trend = chart();
    ASSERT_EQ(source->requests.size(), 1u);
    // Asked decimated to the plot's columns, up to the store's sample.
    EXPECT_EQ(source->requests[0].at("columns").as_int64(), static_cast<int64_t>(trend->frame().plot.width()));
    // The archive is asked only up to just before the store's sample, since that sample at kNow
    // starts the live part.
    EXPECT_EQ(source->requests[0].at("to").as_int64(), kNow - 1);
    EXPECT_TRUE(painted(*trend, kNow - 7 * kMinute, 25));
    // Half a minute into the silence after the bad sample: no pen pixel may appear anywhere in
    // that column.
    EXPECT_FALSE(painted(*trend, kNow - 4 * kMinute - 30'000, std::nullopt)) << "a line through the bad minute";
    EXPECT_TRUE(painted(*trend, kNow - 2 * kMinute, 75));
    EXPECT_TRUE(painted(*trend, kNow, 50)) << "the live sample";

    // A sample arriving moves the live end; one that stays away leaves a gap.
    clock.advance(3000);
    tags.setSample("level", TagSample{json::value(60), clock.nowMs(), "good", ""});
    tags.notifyListeners();
    EXPECT_EQ(trend->series(0).live().back().value, 60);
    EXPECT_EQ(trend->series(0).history().back().value, 75) << "nothing of the live part twice";
}

TEST_F(ChartTest, DragWheelAndKeysMoveThePeriodAndEndBringsItBackToNow)
{
    auto trend = chart();
    ASSERT_TRUE(trend->live());
    const TrendFrame frame = trend->frame();

    // Left pans back a tenth of the 600 000 ms period, which is 60 000 ms, and leaves live mode.
    key(*trend, Qt::Key_Left);
    EXPECT_FALSE(trend->live());
    EXPECT_EQ(trend->endMs(), kNow - 60'000);
    key(*trend, Qt::Key_Plus);
    EXPECT_EQ(trend->spanMs(), 400'000);
    // Plus shrinks the span to 400 000 ms around the middle: the middle was end − 300 000, so the
    // new end is middle + 200 000, that is end − 100 000.
    EXPECT_EQ(trend->endMs(), kNow - 60'000 - 100'000) << "zoomed around the middle";
    key(*trend, Qt::Key_Minus);
    EXPECT_EQ(trend->spanMs(), 600'000);

    // Dragging right by a tenth of the plot shows a tenth of the period earlier.
    const int64_t before = trend->endMs();
    const QPointF start = frame.plot.center();
    const QPointF end = start + QPointF(frame.plot.width() / 10, 0);
    QMouseEvent press(QEvent::MouseButtonPress, start, plot(*trend)->mapToGlobal(start), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, end, plot(*trend)->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, end, plot(*trend)->mapToGlobal(end), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(plot(*trend), &press);
    QApplication::sendEvent(plot(*trend), &move);
    QApplication::sendEvent(plot(*trend), &release);
    // A tenth of the plot's width stands for a tenth of 600 000 ms; the 1 s tolerance absorbs the
    // rounding of pixel positions.
    EXPECT_NEAR(static_cast<double>(before - trend->endMs()), 60'000, 1000);

    // The wheel zooms the time around the pointer; with Ctrl the values.
    const QPointF at(frame.plot.left() + frame.plot.width() / 4, frame.plot.center().y());
    const int64_t pointed = trend->frame().msAt(at.x());
    QWheelEvent wheel(at, plot(*trend)->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot(*trend), &wheel);
    // One wheel notch (120) scales the span by 0.8, from 600 000 to 480 000, while the time under
    // the pointer stays within 2 s.
    EXPECT_EQ(trend->spanMs(), 480'000);
    EXPECT_NEAR(static_cast<double>(trend->frame().msAt(at.x())), static_cast<double>(pointed), 2000);
    QWheelEvent valueWheel(at, plot(*trend)->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton,
                           Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(plot(*trend), &valueWheel);
    EXPECT_EQ(trend->spanMs(), 480'000);
    // With Ctrl the same notch narrows value axis 0 from 100 to 80 and leaves the time span alone;
    // the 0 key restores the axis.
    EXPECT_NEAR(trend->frame().axes[0].high - trend->frame().axes[0].low, 80, 1e-9);
    key(*trend, Qt::Key_0);
    EXPECT_EQ(trend->frame().axes[0].high, 100);

    // A moved period asks the archive for what it now shows.
    test::await(trend->loadHistory());
    // Off live, the archive is asked up to the period's end rather than up to the live cut.
    EXPECT_EQ(source->requests.back().at("to").as_int64(), trend->endMs());

    auto* now = trend->findChild<QPushButton*>("trendNow");
    EXPECT_TRUE(now->isEnabled());
    key(*trend, Qt::Key_End);
    EXPECT_TRUE(trend->live());
    EXPECT_EQ(trend->endMs(), kNow);
    // The now button is enabled only while the chart is off live; End brings back live mode and
    // the end of kNow.
    EXPECT_FALSE(now->isEnabled());
}

TEST_F(ChartTest, TheCursorReadsEveryPenAndTellsAssistiveTechnology)
{
    // The second pen's tag has no data, so it reads as a dash wherever the cursor is.
    auto trend = chart(R"({"pens": [{"tag": "level", "label": "Уровень", "unit": "%"},
                                   {"tag": "missing", "label": "Давление"}]})");
    key(*trend, Qt::Key_Period); // the cursor appears in the middle: five minutes ago
    ASSERT_TRUE(trend->cursorMs());
    trend->setCursorMs(kNow - 7 * kMinute);
    EXPECT_TRUE(trend->readingsText().endsWith(QStringLiteral("Уровень: 25 %; Давление: —")))
        << trend->readingsText().toStdString();
    trend->setCursorMs(kNow - 4 * kMinute - 30'000);
    // The cursor inside the silent minute after the bad sample gives the level no reading.
    EXPECT_TRUE(trend->readingsText().contains(QStringLiteral("Уровень: —"))) << "inside the bad minute";
    // The plot's accessible description mirrors the readings, and its name lists the pens with
    // their units.
    EXPECT_EQ(plot(*trend)->accessibleDescription(), trend->readingsText());
    EXPECT_EQ(plot(*trend)->accessibleName(), QStringLiteral("Тренд: Уровень, %; Давление"));
    key(*trend, Qt::Key_Escape);
    EXPECT_FALSE(trend->cursorMs());
    // Without a cursor, the readings show the live sample of each pen.
    EXPECT_EQ(trend->readingsText(), QStringLiteral("Сейчас — Уровень: 50 %; Давление: —"));
}

TEST_F(ChartTest, ExportsThePeriodShownAsCsv)
{
    // The label begins with '=' and contains a comma; the exported row quotes it and prefixes an
    // apostrophe.
    auto trend = chart(R"({"pens": [{"tag": "level", "label": "=Уровень, T-1", "unit": "%"}]})");
    // The minute around the bad sample, sample by sample from the archive.
    trend->panToEnd(kNow - 4 * kMinute + 1500);
    // Narrows the period to a fifth of its span, ending just after the first good sample that
    // follows the gap; the expected row count below is taken from the resulting frame, so its
    // exact bounds do not matter.
    trend->zoomTime(0.2, kNow - 4 * kMinute + 1500);
    SavePicker picker;
    trend->setFilePicker(&picker);
    test::await(trend->exportCsv());
    EXPECT_TRUE(picker.suggested.ends_with(".csv"));
    // The first export has no path, as if cancelled: a .csv name is still suggested and no status
    // is shown.
    EXPECT_TRUE(trend->status().isEmpty()) << "cancelled: nothing said";

    picker.path = dir.filePath("trend.csv").toStdString();
    test::await(trend->exportCsv());
    EXPECT_TRUE(trend->status().startsWith(QStringLiteral("Сохранено строк: "))) << trend->status().toStdString();
    QFile file(QString::fromStdString(*picker.path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("time,tag,label,unit,value,quality"));
    EXPECT_TRUE(lines[1].contains(QStringLiteral(",level,\"'=Уровень, T-1\",%,25,good"))) << lines[1].toStdString();
    // The bad sample's row has an empty value before its quality; it must not be the first data
    // row.
    const int bad = static_cast<int>(lines.indexOf(QRegularExpression(QStringLiteral(".*,,bad$"))));
    ASSERT_GT(bad, 1);
    EXPECT_TRUE(lines[bad + 1].endsWith(QStringLiteral(",75,good")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral(",75,good")));
    // Every archived sample of the period once: from the period's start to its end.
    const TrendFrame frame = trend->frame();
    // Counts the archived samples that fall inside the frame, both ends included, plus the bad
    // sample; the CSV must hold each of them exactly once after its header.
    int64_t expected = 0;
    for (int64_t ms = kNow - 10 * kMinute; ms < kNow - 5 * kMinute; ms += 1000)
        expected += ms >= frame.startMs && ms <= frame.endMs;
    expected += 1; // the bad sample
    for (int64_t ms = kNow - 4 * kMinute; ms < kNow; ms += 1000)
        expected += ms >= frame.startMs && ms <= frame.endMs;
    EXPECT_EQ(lines.size() - 1, expected);
}

TEST(ChartPageTest, AChartNodeShowsTheTrendWithDefaultsOrTheFailureOfItsProps)
{
    test::PageHarness harness;
    // A chart node without props gets default props with no pens, a height of 360, and no "not
    // connected" text.
    auto page = harness.page(test::parse(R"({"id":"c","type":"chart"})"));
    auto* chart = page->findChild<ChartWidget*>();
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->props().pens.empty());
    EXPECT_EQ(chart->height(), 360);
    EXPECT_FALSE(page->visibleTexts().join('\n').contains(QStringLiteral("не подключён")));

    // A spanMs given as a string is refused, and the page shows the validation message instead of
    // a chart.
    auto refused = harness.page(test::parse(R"({"id":"c","type":"chart","props":{"spanMs":"1h"}})"));
    ASSERT_TRUE(refused->failure());
    EXPECT_EQ(*refused->failure(), QStringLiteral(R"(Ошибка страницы: Invalid chart "c": "spanMs" must be an integer from 1000 to 31622400000)"));
}

} // namespace
} // namespace korvela
