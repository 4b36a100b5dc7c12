/*
 * Drives the archive and journal viewer through a scripted data source that holds each query until
 * the test answers or refuses it, so every state between asking and answering can be checked. The
 * Viewer fixture wires that source and a manual clock set to kNow into the widget. Tests click its
 * controls, then release answers with ScriptedSource::answer or refuse, which pump the event loop
 * until the waiting query has resumed. Covered are the period and its day picker under a set time
 * zone, the request each mode sends, paging by cursor, dropping superseded answers, how failures
 * show, and gathering a record's full text part by part by offset. The last tests use a real
 * historian and a page harness in place of the scripted source.
 */
#include "ui/page_harness.h"
#include "historian_source.h"

#include "core/encoding.h"
#include "ui/archive/archive_widget.h"
#include "runtime/history/historian.h"
#include "ui/archive/archive_row_list.h"
#include "ui/archive/history_points.h"
#include "ui/archive/record_text_view.h"
#include "ui/base/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QCoroSignal>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <ctime>
#include <gtest/gtest.h>

namespace korvela {
namespace {

using test::parse;

// Opens when the test answers a query.
class Gate : public QObject {
    Q_OBJECT

signals:
    // Emitted by ScriptedSource::open to wake the query waiting on this call's gate.
    void opened();
};

// A source that holds every query until the test answers it, or, with a
// responder, answers each one from the event loop.
class ScriptedSource : public ScenarioDataSource {
public:
    // One query as the source received it. The test fills answer or failure before opening the
    // gate; with no answer the query throws the failure text.
    struct Call {
        json::object request;
        std::optional<json::object> answer;
        std::string failure;
        // Set once the query has resumed after its gate opened; open() waits on it.
        bool resumed = false;
        // Each call has its own gate, so answering one query leaves the others waiting.
        Gate gate;
    };

    // Every query in order of arrival, so tests address them by index.
    std::vector<std::shared_ptr<Call>> calls;
    // When set, each query is answered by it after one event-loop pass instead of waiting on a
    // gate.
    std::function<json::object(const json::object&)> responder;

    // The viewer only reads, so every action is refused.
    bool canExecute(const std::string&) const override { return false; }
    QCoro::Task<json::object> execute(std::string, std::shared_ptr<ActionIntent>) override
    {
        throw StateError("no actions");
        // Unreached; it only makes the body a coroutine.
        co_return json::object();
    }

    QCoro::Task<json::object> query(json::object request) override
    {
        auto call = std::make_shared<Call>();
        call->request = std::move(request);
        calls.push_back(call);
        if (responder) {
            // A zero-length single-shot timer puts the answer off to a later event-loop pass, so
            // it never arrives within the call that asked.
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(0);
            co_await timer;
            co_return responder(call->request);
        }
        co_await qCoro(&call->gate, &Gate::opened);
        call->resumed = true;
        // A refused call has no answer and throws its failure text as a StateError.
        if (!call->answer)
            throw StateError(call->failure);
        co_return *call->answer;
    }

    // Parses the text as the answer to the query at index and releases it. at() throws for an
    // index that was never queried.
    void answer(size_t index, std::string_view text)
    {
        calls.at(index)->answer = parse(text).as_object();
        open(*calls.at(index));
    }
    void refuse(size_t index, std::string failure)
    {
        calls.at(index)->failure = std::move(failure);
        open(*calls.at(index));
    }

private:
    // The waiting query resumes from the event loop; its caller's
    // continuation runs in the same pass.
    static void open(Call& call)
    {
        emit call.gate.opened();
        // Up to 100 event-loop passes; the assertion fails the test if the query has still not
        // resumed.
        for (int i = 0; i < 100 && !call.resumed; ++i)
            QCoreApplication::processEvents();
        ASSERT_TRUE(call.resumed);
    }
};

constexpr int64_t kNow = 1'709'650'000'000; // 2024-03-05, mid-morning UTC

// Holds the clock, source and widget of one test. The source is declared before the widget, so the
// widget is destroyed first and never outlives the source it queries.
struct Viewer {
    ManualClock clock{kNow};
    ScriptedSource source;
    std::unique_ptr<ArchiveWidget> widget;

    explicit Viewer(bool archive = true, std::vector<std::string> tags = {"level", "flow"})
        : widget(std::make_unique<ArchiveWidget>(&source, archive, std::move(tags), clock))
    {
        widget->resize(900, 700);
        widget->show();
    }

    template <typename T = QWidget>
    T* child(const char* name) const
    {
        return widget->findChild<T*>(name);
    }
    // isHidden follows the widget's own show or hide, so it answers the same whether or not the
    // window is on screen.
    bool shown(const char* name) const { return !child(name)->isHidden(); }
    QString text(const char* name) const { return child<QLabel>(name)->text(); }
    ArchiveRowList* list() const { return child<ArchiveRowList>("archiveRows"); }
    QStringList rowTitles() const { return titlesOf(*list()); }
    QStringList rowSubtitles() const
    {
        QStringList subtitles;
        for (const ArchiveRow& row : list()->rows())
            subtitles << row.subtitle;
        return subtitles;
    }
    // Empty while the list is hidden, so a hidden list and a list with no rows read alike.
    static QStringList titlesOf(const ArchiveRowList& list)
    {
        QStringList titles;
        if (!list.isHidden())
            for (const ArchiveRow& row : list.rows())
                titles << row.title;
        return titles;
    }
};

// The active modal widget as a dialog, or null when there is none or it is no QDialog.
QDialog* modalDialog()
{
    return qobject_cast<QDialog*>(qApp->activeModalWidget());
}

// Runs the test body in another time zone and restores the previous one.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone) : previous_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // tzset makes the C library reread TZ so local-time conversions follow the new zone at
        // once.
        tzset();
    }
    ~TimeZoneScope()
    {
        // A TZ that was unset before is unset again rather than left as an empty value.
        if (had_)
            qputenv("TZ", previous_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray previous_;
    bool had_;
};

// Parses an ISO date-time with milliseconds; the trailing Z in the arguments makes it UTC.
int64_t utcMs(const char* isoText)
{
    return QDateTime::fromString(QString::fromUtf8(isoText), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

TEST(ArchiveWidgetPeriod, StartsWithTheLastDayAndPicksWholeLocalDays)
{
    TimeZoneScope zone("Europe/Berlin");
    Viewer viewer;
    // The default period is the 24 hours ending at the clock's time.
    EXPECT_EQ(viewer.widget->fromMs(), kNow - 86'400'000);
    EXPECT_EQ(viewer.widget->toMs(), kNow);
    // The buttons show local time: Berlin is UTC+1 in early March, so kNow reads 15:46:40.
    EXPECT_EQ(viewer.child<QPushButton>("archiveFrom")->text(), "С 2024-03-04 15:46:40");
    EXPECT_EQ(viewer.child<QPushButton>("archiveTo")->text(), "По 2024-03-05 15:46:40");

    viewer.widget->pickDay(true, QDate(2024, 3, 5));
    // An end day is set to the last millisecond of that local day: 23:59:59.999 in Berlin is
    // 22:59:59.999 UTC.
    EXPECT_EQ(viewer.widget->toMs(), utcMs("2024-03-05T22:59:59.999Z"));
    EXPECT_EQ(viewer.child<QPushButton>("archiveTo")->text(), "По 2024-03-05 23:59:59");
    viewer.widget->pickDay(false, QDate(2024, 3, 5));
    // A start day begins at local midnight, which is 23:00 UTC the day before.
    EXPECT_EQ(viewer.widget->fromMs(), utcMs("2024-03-04T23:00:00.000Z"));

    // Days of 23 and 25 hours end at the next day's midnight, not 24 h later.
    struct Case {
        QDate day;
        const char* end;
    };
    // On 31 March Berlin moves to UTC+2, so the day ends at 21:59:59.999 UTC; on 27 October it is
    // back at UTC+1 and the day ends at 22:59:59.999 UTC.
    for (const Case& c : {Case{QDate(2024, 3, 31), "2024-03-31T21:59:59.999Z"},
                          Case{QDate(2024, 10, 27), "2024-10-27T22:59:59.999Z"}}) {
        SCOPED_TRACE(c.day.toString().toStdString());
        viewer.widget->pickDay(true, c.day);
        EXPECT_EQ(viewer.widget->toMs(), utcMs(c.end));
        EXPECT_EQ(ArchiveWidget::dateTimeText(viewer.widget->toMs()), c.day.toString(Qt::ISODate) + " 23:59:59");
    }
}

TEST(ArchiveWidgetPeriod, TheDayPickerSaysWhichEndItSetsAndSetsItOrChangesNothingWhenCancelled)
{
    // The station's style makes the calendar's cells taller than its own
    // size hint counts: the picker is checked under it.
    theme::applyToApplication();
    struct Case {
        bool end;
        bool accept;
        const char* title;
    };
    for (const Case& c : {Case{true, false, "Конец периода"}, Case{true, true, "Конец периода"},
                          Case{false, true, "Начало периода"}}) {
        SCOPED_TRACE(std::string(c.title) + (c.accept ? ", accepted" : ", cancelled"));
        Viewer viewer;
        // Opens the day picker for the end or for the start of the period.
        viewer.widget->period(c.end);
        auto* dialog = viewer.widget->findChild<QDialog*>("archiveDayPicker");
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(c.title));
        // Only visible, labelled push buttons inside the dialog's button box are collected.
        QStringList buttons;
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->isVisible() && !button->text().isEmpty() && button->parent()->inherits("QDialogButtonBox"))
                buttons << button->text();
        buttons.sort();
        EXPECT_EQ(buttons, QStringList({"Выбрать", "Отмена"}));

        auto* calendar = dialog->findChild<QCalendarWidget*>();
        // The calendar starts on the date of the bound being changed: kNow for the end, a day
        // earlier for the start.
        EXPECT_EQ(calendar->selectedDate(),
                  QDateTime::fromMSecsSinceEpoch(c.end ? kNow : kNow - 86'400'000).date());
        EXPECT_EQ(calendar->minimumDate(), QDate(1970, 1, 1));
        EXPECT_EQ(calendar->maximumDate(), QDate(2100, 1, 1));
        // Day names and six weeks, each whole inside the calendar as the
        // dialog shows it, above the buttons.
        auto* days = calendar->findChild<QAbstractItemView*>();
        const int rows = days->model()->rowCount();
        // Seven model rows: the day-name header plus six weeks.
        EXPECT_EQ(rows, 7);
        const QRect shownCalendar(calendar->mapTo(dialog, QPoint(0, 0)), calendar->size());
        const int buttonsTop = dialog->findChild<QDialogButtonBox*>()->geometry().top();
        for (int row = 0; row < rows; ++row) {
            // Column 1 serves as the sample cell of each row.
            const QRect cell = days->visualRect(days->model()->index(row, 1));
            const QRect shown(days->viewport()->mapTo(dialog, cell.topLeft()), cell.size());
            EXPECT_GE(cell.height(), days->fontMetrics().height()) << "row " << row;
            EXPECT_LE(cell.bottom(), days->viewport()->height() - 1) << "row " << row;
            EXPECT_TRUE(shownCalendar.contains(shown)) << "row " << row;
            EXPECT_LT(shown.bottom(), buttonsTop) << "row " << row;
        }

        // The new date takes effect only if the dialog is accepted.
        calendar->setSelectedDate(QDate(2024, 2, 1));
        if (c.accept)
            dialog->accept();
        else
            dialog->reject();
        // Cancelled keeps the previous bound. Accepted sets the end of that whole local day, or
        // the start at its midnight.
        const int64_t expected = !c.accept ? (c.end ? kNow : kNow - 86'400'000)
                                 : c.end    ? ArchiveWidget::dayEndMs(QDate(2024, 2, 1))
                                            : QDate(2024, 2, 1).startOfDay().toMSecsSinceEpoch();
        EXPECT_EQ(c.end ? viewer.widget->toMs() : viewer.widget->fromMs(), expected);
        // Runs the deferred deletions posted during this case before the next case builds a new
        // viewer.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST(ArchiveWidgetPeriod, TheEndIsTheTimeOfEachQueryUntilTheOperatorPicksOne)
{
    // Journal mode needs no tag, so Show works without selecting one.
    Viewer viewer(false);
    auto* show = viewer.child<QPushButton>("archiveShow");
    show->click();
    viewer.source.answer(0, R"({"rows":[],"total":0,"nextBefore":"c-1"})");
    // An hour later a fresh Show asks up to the new time, and the To button shows that time.
    viewer.clock.advance(3'600'000);
    show->click();
    EXPECT_EQ(viewer.source.calls.at(1)->request.at("to"), kNow + 3'600'000);
    EXPECT_EQ(viewer.child<QPushButton>("archiveTo")->text(),
              QStringLiteral("По ") + ArchiveWidget::dateTimeText(kNow + 3'600'000));
    viewer.source.answer(1, R"({"rows":[],"total":0,"nextBefore":"c-2"})");

    // The next page continues the listing its first page began.
    viewer.clock.advance(60'000);
    // Next continues the listing of the last Show, so its end stays at that Show's time although a
    // minute has passed.
    viewer.child<QPushButton>("archiveNext")->click();
    EXPECT_EQ(viewer.source.calls.at(2)->request.at("to"), kNow + 3'600'000);
    viewer.source.answer(2, R"({"rows":[],"total":0})");

    // Once an end day is picked, the end no longer follows the clock.
    viewer.widget->pickDay(true, QDate(2024, 3, 4));
    viewer.clock.advance(86'400'000);
    show->click();
    EXPECT_EQ(viewer.source.calls.at(3)->request.at("to"), ArchiveWidget::dayEndMs(QDate(2024, 3, 4)));

    // A start picked after the page was built is compared with the time
    // the query will have, not with the end shown at building.
    Viewer later(false);
    // Two days on, a start one day after kNow lies before the clock time the query will use,
    // though after the kNow end shown at building; Show stays enabled.
    later.clock.advance(2 * 86'400'000);
    later.widget->pickDay(false, QDateTime::fromMSecsSinceEpoch(kNow + 86'400'000).date());
    EXPECT_TRUE(later.child<QPushButton>("archiveShow")->isEnabled());
}

TEST(ArchiveWidgetPeriod, ShowIsOfferedOnlyForAnOrderedPeriodAndASelectedTag)
{
    Viewer viewer;
    auto* show = viewer.child<QPushButton>("archiveShow");
    EXPECT_TRUE(show->isEnabled());
    // A start day after the end day disables Show. Picking the same day as the end gives one whole
    // day and enables it again.
    viewer.widget->pickDay(false, QDate(2024, 3, 6));
    EXPECT_FALSE(show->isEnabled()) << "start day after the end day";
    viewer.widget->pickDay(true, QDate(2024, 3, 6));
    EXPECT_TRUE(show->isEnabled()) << "one whole day";

    // Archive mode with no tags has nothing to select, so Show stays off; journal mode with no
    // tags needs none.
    Viewer noTags(true, {});
    EXPECT_FALSE(noTags.widget->tag().has_value());
    EXPECT_FALSE(noTags.child<QPushButton>("archiveShow")->isEnabled());
    Viewer journal(false, {});
    EXPECT_TRUE(journal.child<QPushButton>("archiveShow")->isEnabled());
}

TEST(ArchiveWidgetLoad, SendsTheRequestOfItsModeAndPagesWithTheCursor)
{
    Viewer viewer;
    viewer.widget->selectTag("flow");
    viewer.child<QPushButton>("archiveShow")->click();
    ASSERT_EQ(viewer.source.calls.size(), 1u);
    // from is 86 400 000 ms before kNow, and limit is one page of 100.
    EXPECT_EQ(viewer.source.calls[0]->request,
              parse(R"({"kind":"history","from":1709563600000,"to":1709650000000,"limit":100,"tag":"flow"})"));
    viewer.source.answer(0, R"({"rows":[
        {"tag_id":"flow","value_json":"12.5","quality":"good","observed_ms":1709649000000},
        {"tag_id":"flow","value_json":"\"off\"","quality":"bad","observed_ms":1709648000000}],
        "total":250,"nextBefore":"c-1"})");
    EXPECT_FALSE(viewer.widget->loading());
    EXPECT_EQ(viewer.text("archiveCount"), "Записей за период: 250");
    // A history title is the value text and the quality; a JSON string value keeps its quotes.
    EXPECT_EQ(viewer.rowTitles(), QStringList({"12.5 · good", "\"off\" · bad"}));
    // The subtitle is the local time, a line break and the tag.
    EXPECT_EQ(viewer.rowSubtitles()[0], ArchiveWidget::dateTimeText(1709649000000) + "\nflow");
    EXPECT_TRUE(viewer.shown("archiveChart"));
    // Of the two rows, only one becomes a chart point.
    EXPECT_EQ(viewer.child<HistoryPoints>("archiveChart")->points().size(), 1u);

    ASSERT_TRUE(viewer.shown("archiveNext"));
    viewer.child<QPushButton>("archiveNext")->click();
    ASSERT_EQ(viewer.source.calls.size(), 2u);
    // The cursor from the previous answer is sent as before.
    EXPECT_EQ(viewer.source.calls[1]->request.at("before"), "c-1");
    // A null nextBefore ends paging: Next hides, and with no rows the empty label takes the
    // chart's place.
    viewer.source.answer(1, R"({"rows":[],"total":250,"nextBefore":null})");
    EXPECT_FALSE(viewer.shown("archiveNext"));
    EXPECT_TRUE(viewer.shown("archiveEmpty"));
    EXPECT_FALSE(viewer.shown("archiveChart"));

    Viewer journal(false);
    journal.child<QLineEdit>("journalKind")->setText("login");
    journal.child<QLineEdit>("journalTopic")->setText("access");
    // Index 2 of the severity and direction boxes is sent as warning and out.
    journal.child<QComboBox>("journalSeverity")->setCurrentIndex(2);
    journal.child<QComboBox>("journalDirection")->setCurrentIndex(2);
    journal.child<QPushButton>("archiveShow")->click();
    EXPECT_EQ(journal.source.calls.at(0)->request,
              parse(R"({"kind":"journal","from":1709563600000,"to":1709650000000,"limit":100,
                        "topic":"access","severity":"warning","eventKind":"login","direction":"out"})"));
    journal.source.answer(0, R"({"rows":[{"kind":"login","occurred_ms":1709649000000,"detail_json":"{\"ok\":true}"}],
                                 "total":1})");
    EXPECT_EQ(journal.rowTitles(), QStringList({"login"}));
    // A journal row takes the kind as its title and the detail text under the time.
    EXPECT_EQ(journal.rowSubtitles(), QStringList({ArchiveWidget::dateTimeText(1709649000000) + "\n{\"ok\":true}"}));
    EXPECT_FALSE(journal.shown("archiveChart"));
}

// Builds a history answer of count rows. Values count up from first, and times go back one second
// per row from kNow. total is always 250, and nextBefore is "c" or null.
std::string pageOfRows(int first, int count, bool more)
{
    std::string rows;
    for (int i = first; i < first + count; ++i)
        rows += (rows.empty() ? "" : ",") + std::string(R"({"tag_id":"level","quality":"good","value_json":")")
            + std::to_string(i) + R"(","observed_ms":)" + std::to_string(kNow - i * 1000) + "}";
    return R"({"rows":[)" + rows + R"(],"total":250,"nextBefore":)" + (more ? R"("c")" : "null") + "}";
}

TEST(ArchiveWidgetLoad, TheNextPageIsShownFromItsTop)
{
    for (const bool keyboard : {false, true}) {
        SCOPED_TRACE(keyboard ? "keyboard" : "mouse");
        Viewer viewer;
        // As on a page: the viewer below other parts, in a box of its own.
        QScrollArea page;
        page.setWidgetResizable(true);
        page.resize(900, 500);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        auto* above = new QWidget(content);
        above->setFixedHeight(300);
        column->addWidget(above);
        auto* box = new QWidget(content);
        auto* boxLayout = new QVBoxLayout(box);
        // The layout takes ownership of the released widget. page is declared after viewer, so it
        // is destroyed first and deletes the widget while the source still exists.
        ArchiveWidget* held = viewer.widget.release();
        boxLayout->addWidget(held);
        column->addWidget(box);
        page.setWidget(content);
        page.show();
        page.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
        // load() is called directly, and its query is answered right after.
        held->load();
        viewer.source.answer(0, pageOfRows(0, 100, true));
        QCoreApplication::processEvents();
        QScrollBar* bar = page.verticalScrollBar();
        ASSERT_GT(bar->maximum(), 1000) << "a hundred rows are taller than the page";
        // Scrolls to the bottom, where the Next button is, as an operator reaching the end would.
        bar->setValue(bar->maximum());
        auto* next = held->findChild<QPushButton*>("archiveNext");
        if (keyboard) {
            next->setFocus();
            QTest::keyClick(next, Qt::Key_Space);
        } else {
            next->click();
        }
        // The last page is shorter: the page around the list shrinks too.
        viewer.source.answer(1, pageOfRows(100, 30, false));
        QCoreApplication::processEvents();
        const int viewerTop = held->mapTo(page.widget(), QPoint(0, 0)).y();
        EXPECT_LE(bar->value(), viewerTop) << "the controls, the count and the chart are in view";
        EXPECT_GE(bar->value(), viewerTop - 40) << "and little of what is above";
        auto* list = held->findChild<ArchiveRowList*>("archiveRows");
        EXPECT_EQ(list->rows().front().title, "100 · good");
        if (keyboard) {
            EXPECT_TRUE(list->hasFocus()) << "the keyboard goes on with the first row";
            EXPECT_EQ(list->currentIndex().row(), 0);
        }
    }
}

TEST(ArchiveWidgetLoad, EveryControlWaitsWhileLoadingAndOnlyTheLatestAnswerCounts)
{
    Viewer viewer(false);
    auto* show = viewer.child<QPushButton>("archiveShow");
    show->click();
    EXPECT_TRUE(viewer.widget->loading());
    EXPECT_TRUE(viewer.shown("archiveProgress"));
    // Every push button, line edit and combo box in the viewer is checked; a failure names the
    // control by its objectName.
    for (QWidget* control : viewer.widget->findChildren<QWidget*>()) {
        if (qobject_cast<QPushButton*>(control) || qobject_cast<QLineEdit*>(control)
            || qobject_cast<QComboBox*>(control))
            EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    }
    EXPECT_FALSE(viewer.list()->detailEnabled());
    // A second load while the first is still pending sends its own query.
    viewer.widget->load();
    ASSERT_EQ(viewer.source.calls.size(), 2u);

    // The first answer belongs to the superseded query and changes nothing.
    viewer.source.answer(0, R"({"rows":[{"kind":"first","occurred_ms":1}],"total":1})");
    EXPECT_TRUE(viewer.widget->loading()) << "the superseded answer is dropped";
    EXPECT_TRUE(viewer.rowTitles().isEmpty());
    viewer.source.answer(1, R"({"rows":[{"kind":"second","occurred_ms":2}],"total":1})");
    EXPECT_FALSE(viewer.widget->loading());
    EXPECT_FALSE(viewer.shown("archiveProgress"));
    EXPECT_EQ(viewer.rowTitles(), QStringList({"second"}));
    EXPECT_TRUE(show->isEnabled());
    EXPECT_TRUE(viewer.child<QLineEdit>("journalTopic")->isEnabled());

    // An answer for a viewer that is gone is dropped without harm.
    viewer.widget->load();
    viewer.widget.reset();
    viewer.source.answer(2, R"({"rows":[]})");
}

TEST(ArchiveWidgetLoad, FailuresAndMalformedAnswersAreShownAndTheViewerStaysUsable)
{
    struct Case {
        const char* name;
        std::optional<const char*> answer;
        const char* error;
    };
    // Each case either refuses the query with a reason or answers with a malformed form. The error
    // must reach both error() and the error label, while the result, the count and the rows stay
    // empty.
    const Case cases[] = {
        {"refused query", std::nullopt, "Чтение архива не подключено"},
        {"rows that are no list", R"({"rows":{"a":1},"total":1})", "Archive answer rows must be a list"},
        {"row that is no map", R"({"rows":[5],"total":1})", "Archive answer row must be a map"},
        {"time that is no number", R"({"rows":[{"value_json":"1","quality":"good","observed_ms":"x"}]})",
         "Record time is not a number"},
        {"time beyond any date", R"({"rows":[{"value_json":"1","quality":"good","observed_ms":1e300}]})",
         "Record time out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Viewer viewer;
        viewer.widget->load();
        if (c.answer)
            viewer.source.answer(0, *c.answer);
        else
            viewer.source.refuse(0, c.error);
        EXPECT_EQ(viewer.widget->error(), c.error);
        EXPECT_EQ(viewer.text("archiveError"), QString::fromUtf8(c.error));
        EXPECT_FALSE(viewer.widget->result().has_value());
        EXPECT_FALSE(viewer.shown("archiveCount"));
        EXPECT_TRUE(viewer.rowTitles().isEmpty());
        // Show stays enabled after a failure, so the operator can try again.
        EXPECT_TRUE(viewer.child<QPushButton>("archiveShow")->isEnabled());
    }
}

// One record fetch: parts are the answers in request order, and either shown or error is expected.
struct DetailCase {
    const char* name;
    std::vector<std::string> parts; // answers by offset, in order
    std::optional<std::string> shown;
    std::optional<std::string> error;
};

TEST(ArchiveWidgetDetail, GathersThePartsOrFailsWithTheReason)
{
    const std::string tooLarge = std::string(22'369'624, 'A'); // decodes to 16 MiB + 2 bytes
    // Parts join in order: the first answer's nextOffset of 6 is where the second request starts,
    // and an answer with no nextOffset or a null one ends the record. An offset that does not
    // advance or is no integer is refused, and so are text past 16 MiB and Base64 that fails to
    // decode.
    const std::vector<DetailCase> cases = {
        {"two parts joined", {R"({"base64":"0J/RgNC4","nextOffset":6})", R"({"base64":"0LLQtdGC"})"}, "Привет"},
        {"null nextOffset ends the parts", {R"({"base64":"YWJj","nextOffset":null})"}, "abc"},
        {"null record", {R"({"base64":"","isNull":true})"}, "NULL — значение отсутствует"},
        {"malformed UTF-8 is replaced", {R"({"base64":"Yf9i"})"}, "a\xEF\xBF\xBD" "b"},
        {"offset that does not advance",
         {R"({"base64":"YQ==","nextOffset":1})", R"({"base64":"Yg==","nextOffset":1})"},
         std::nullopt,
         "Некорректная часть записи"},
        {"offset that is no integer", {R"({"base64":"YQ==","nextOffset":"2"})"}, std::nullopt,
         "Некорректная часть записи"},
        {"more than 16 MiB", {R"({"base64":")" + tooLarge + R"("})"}, std::nullopt, "Запись слишком велика"},
        {"malformed Base64", {R"({"base64":"Y*=="})"}, std::nullopt, "Invalid Base64"},
    };
    for (const DetailCase& c : cases) {
        SCOPED_TRACE(c.name);
        Viewer viewer;
        std::vector<int64_t> offsets;
        // Answers each detail request with the next part. The id must be the reference's, and the
        // offsets are recorded to check where fetching starts.
        viewer.source.responder = [&](const json::object& request) {
            EXPECT_EQ(request.at("id"), 7);
            offsets.push_back(request.at("offset").as_int64());
            // The part is chosen by the number of requests so far; a request past the listed parts
            // throws from at().
            return parse(c.parts.at(offsets.size() - 1)).as_object();
        };
        // Once detail has returned, either the dialog is open or the error is set.
        test::await(viewer.widget->detail(json::object{{"kind", "detail"}, {"id", 7}}));
        EXPECT_EQ(offsets.front(), 0);
        QDialog* dialog = modalDialog();
        if (c.shown) {
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "Полная запись");
            EXPECT_EQ(dialog->findChild<RecordTextView*>("archiveDetailText")->text().toStdString(), *c.shown);
            // The first push button found in the dialog closes it without setting an error.
            dialog->findChild<QPushButton*>()->click();
            EXPECT_FALSE(viewer.widget->error().has_value());
        } else {
            EXPECT_EQ(dialog, nullptr);
            EXPECT_EQ(viewer.widget->error(), c.error);
        }
        // Lets the closed dialog go before the next case looks for a modal one.
        QApplication::processEvents();
    }
}

TEST(ArchiveWidgetDetail, TheRowButtonOrEnterAsksWithTheRowsReference)
{
    // The two ways of asking for a row's full record, each run on a fresh viewer.
    const std::vector<std::pair<const char*, std::function<void(ArchiveRowList&)>>> presses = {
        {"click on the button",
         [](ArchiveRowList& list) {
             QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.detailButtonRect(1).center());
         }},
        {"Enter on the current row",
         [](ArchiveRowList& list) {
             list.setFocus();
             list.setCurrentIndex(list.model()->index(1, 0));
             QTest::keyClick(&list, Qt::Key_Return);
         }},
    };
    for (const auto& [name, press] : presses) {
        SCOPED_TRACE(name);
        Viewer viewer;
        // Row 1 carries a detailRef; row 0 has none.
        viewer.widget->load();
        viewer.source.answer(0, R"({"rows":[
            {"tag_id":"level","value_json":"1","quality":"good","observed_ms":1709649500000},
            {"tag_id":"level","value_json":"\"long…\"","quality":"good",
             "observed_ms":1709649000000,"detailRef":{"kind":"detail","table":"history","id":9}}],"total":2})");
        ArchiveRowList& list = *viewer.list();
        EXPECT_TRUE(list.detailButtonRect(0).isEmpty()) << "a whole record has no button";
        ASSERT_FALSE(list.detailButtonRect(1).isEmpty());
        press(list);
        ASSERT_EQ(viewer.source.calls.size(), 2u);
        // The request is the row's reference with offset 0 added.
        EXPECT_EQ(viewer.source.calls[1]->request,
                  parse(R"({"kind":"detail","table":"history","id":9,"offset":0})"));
        EXPECT_FALSE(list.detailEnabled()) << "one record at a time";
        EXPECT_TRUE(viewer.shown("archiveProgress"));
        // A second press during the fetch sends nothing.
        press(list);
        EXPECT_EQ(viewer.source.calls.size(), 2u);
        viewer.source.refuse(1, "Источник архива изменился");
        EXPECT_EQ(viewer.widget->error(), "Источник архива изменился");
        // A failed fetch also clears the loaded result besides showing the error.
        EXPECT_FALSE(viewer.widget->result().has_value());
        EXPECT_FALSE(viewer.shown("archiveProgress"));
    }
}

// The viewer over a real historian: the answer forms fit, paging follows the
// cursor and a long value comes back whole.

TEST(ArchiveWidgetHistorian, PagesThroughRecordedHistoryAndOpensALongValue)
{
    QTemporaryDir directory;
    HistorianSettings settings;
    settings.sqlitePath = directory.filePath("history.sqlite").toStdString();
    // The history starts an hour before kNow, so all of it falls inside the widget's default
    // last-day period once the clock is set to kNow.
    ManualClock clock{kNow - 3'600'000};
    TagStore tags{clock};
    Historian historian(settings, clock);
    historian.configure(json::parse(R"({"level":{},"text":{}})").as_object());
    // 150 samples, one second apart, with values 0 to 149.
    for (int i = 0; i < 150; ++i) {
        clock.advance(1000);
        tags.setSample("level", TagSample{json::value(i), clock.nowMs(), "good", ""});
        historian.observe(tags);
    }
    // 5000 characters: the row for this value comes back with a detailRef.
    const std::string longText(5000, 'x');
    tags.setSample("text", TagSample{json::value(longText), clock.nowMs(), "good", ""});
    historian.observe(tags);
    test::await(historian.flush());

    test::HistorianSource source(historian);
    clock.set(kNow);
    ArchiveWidget widget(&source, true, {"level", "text"}, clock);
    test::await(widget.load());
    EXPECT_EQ(widget.findChild<QLabel*>("archiveCount")->text(), "Записей за период: 150");
    auto* list = widget.findChild<ArchiveRowList*>("archiveRows");
    // The first page holds the 100 newest rows, and the chart plots each of them.
    EXPECT_EQ(list->rows().size(), 100u);
    EXPECT_EQ(widget.findChild<HistoryPoints*>("archiveChart")->points().size(), 100u);
    test::await(widget.load(true));
    const QStringList titles = Viewer::titlesOf(*list);
    ASSERT_EQ(titles.size(), 50);
    // The second page holds the remaining 50, newest first, from 49 down to 0.
    EXPECT_EQ(titles.front(), "49 · good");
    EXPECT_EQ(titles.back(), "0 · good");
    EXPECT_FALSE(widget.findChild<QPushButton*>("archiveNext")->isVisibleTo(&widget));

    widget.selectTag("text");
    test::await(widget.load());
    const json::object row = widget.result()->at("rows").at(0).as_object();
    // The full record is fetched through the source using the row's reference.
    test::await(widget.detail(row.at("detailRef").as_object()));
    auto* dialog = qobject_cast<QDialog*>(qApp->activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<RecordTextView*>("archiveDetailText")->text().toStdString(),
              "\"" + longText + "\"");
    dialog->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(ArchiveWidgetComponent, PagesShowTheViewerForArchiveAndJournalElements)
{
    test::PageHarness harness;
    // The page holds an archive element listing tags b then a, and a journal element naming
    // station node-b.
    auto page = harness.page(parse(R"({"id":"c","type":"column","children":[
        {"id":"a","type":"archive","props":{"tags":["b","a"]}},
        {"id":"j","type":"journal","props":{"station":"node-b"}}]})"));
    const auto viewers = page->findChildren<ArchiveWidget*>();
    ASSERT_EQ(viewers.size(), 2);
    EXPECT_TRUE(viewers[0]->archive());
    // The first listed tag is the one selected, not the first in sorted order.
    EXPECT_EQ(viewers[0]->tag(), "b");
    EXPECT_FALSE(viewers[1]->archive());

    // A page names another station to read its rows; otherwise its own.
    for (ArchiveWidget* viewer : viewers) {
        viewer->findChild<QPushButton*>("archiveShow")->click();
        QCoreApplication::processEvents();
    }
    // The harness source records each query: one per Show click.
    ASSERT_EQ(harness.source.queries.size(), 2u);
    EXPECT_FALSE(harness.source.queries[0].contains("station"));
    EXPECT_EQ(harness.source.queries[1].at("station"), "node-b");
}

TEST(ArchiveWidgetLoad, TheJournalShowsAlarmEventsAllTogetherOrOneKind)
{
    Viewer journal(false);
    auto* alarms = journal.child<QComboBox>("journalAlarms");
    // The entry whose data is alarm.* chooses every alarm event by topic, with no event kind.
    alarms->setCurrentIndex(alarms->findData("alarm.*"));
    journal.child<QPushButton>("archiveShow")->click();
    EXPECT_EQ(journal.source.calls.at(0)->request.at("topic"), "alarms");
    EXPECT_EQ(journal.source.calls.at(0)->request.at("eventKind"), "");
    journal.source.answer(0, R"({"rows":[],"total":0})");

    alarms->setCurrentIndex(alarms->findData("alarm.acknowledged"));
    journal.child<QPushButton>("archiveShow")->click();
    // A single alarm kind goes into eventKind and leaves the topic empty.
    EXPECT_EQ(journal.source.calls.at(1)->request.at("eventKind"), "alarm.acknowledged");
    EXPECT_EQ(journal.source.calls.at(1)->request.at("topic"), "");
}

} // namespace
} // namespace korvela

#include "archive_widget_test.moc"
