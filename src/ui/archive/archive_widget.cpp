/*
 * Shows either an archive, meaning one tag's history, or a journal of filtered events, for a
 * chosen period. Records come in pages from a ScenarioDataSource and are listed in an
 * ArchiveRowList, with a HistoryPoints chart in archive mode. recordRequest() builds the query
 * from the controls. load() runs it as a coroutine and keeps either the answer in result_ or the
 * message in error_, and showResult() turns the answer's rows into ArchiveRow entries. A
 * generation counter drops answers that arrive after a newer load has started. A row's "Полностью"
 * runs detail(), which fetches the record part by part, decodes it in the background and opens it
 * in a dialog. refreshControls() keeps the labels, buttons and progress bar in step with loading_
 * and fetchingDetail_.
 */
#include "ui/archive/archive_widget.h"

#include "core/detached_task.h"
#include "core/encoding.h"
#include "core/errors.h"
#include "core/text_form.h"
#include "platform/dialog_frame.h"
#include "runtime/async/background_work.h"
#include "runtime/engine/data_source.h"
#include "runtime/engine/page_values.h"
#include "runtime/tags/tag_store.h"
#include "ui/archive/archive_row_list.h"
#include "ui/base/dialog_parts.h"
#include "ui/base/flow_layout.h"
#include "ui/archive/history_points.h"
#include "ui/page/page_boxes.h"
#include "ui/page/page_components.h"
#include "ui/page/page_node.h"
#include "ui/page/page_properties.h"
#include "ui/archive/record_text_view.h"
#include "ui/base/theme.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace korvela {

namespace {

constexpr const char* kTooLarge = "Запись слишком велика";
constexpr const char* kBadPart = "Некорректная часть записи";
// The initial period is the last day up to now.
constexpr int64_t kDayMs = 86'400'000;
// Room left above the viewer when a new page is shown from its top.
constexpr int kPageMargin = 16;
// The full record's text area, as wide as a page of text reads comfortably.
constexpr int kDetailWidth = 800;

// A missing key and a JSON null both count as absent.
const json::value* present(const json::object& map, std::string_view key)
{
    const json::value* value = map.if_contains(key);
    return value && !value->is_null() ? value : nullptr;
}

QString textOf(const json::object& map, std::string_view key)
{
    const json::value* value = map.if_contains(key);
    // A missing key is rendered as textForm of a default json::value.
    return QString::fromStdString(textForm(value ? *value : json::value()));
}

// The time of a row; rows come from outside, so a time that is no number or
// lies outside the dates a clock can show is refused, not shown as nonsense.
int64_t rowTime(const json::object& row, std::string_view key)
{
    const json::value* value = row.if_contains(key);
    // Non-numbers are refused, fractions are floored to whole milliseconds, and the negated
    // comparison also refuses NaN, since any comparison with NaN is false.
    if (!value || !value->is_number())
        throw TypeError("Record time is not a number");
    const double ms = std::floor(value->to_number<double>());
    if (!(std::abs(ms) <= static_cast<double>(TagStore::kObservedAtLimitMs)))
        throw RangeError("Record time out of range");
    return static_cast<int64_t>(ms);
}

QLabel* plainLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// The alarm filter's choice for every alarm event.
const QString kAllAlarmEvents = QStringLiteral("alarm.*");

QComboBox* choices(QWidget* parent, const char* name, const std::vector<std::pair<QString, QString>>& items)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    for (const auto& [text, data] : items)
        box->addItem(text, data);
    return box;
}

// The calendar's own size hints do not count the padding the station's
// style gives its cells and navigation buttons, so its last weeks were cut
// off: it gets room for its navigation bar and for seven rows (the day
// names and six weeks) of a line of text and its padding each.
void fitDayPicker(QDialog* dialog, QCalendarWidget* calendar)
{
    // The calendar's inner day view and navigation bar are found by type and by object name; if
    // either is missing, only adjustSize runs.
    auto* days = calendar->findChild<QAbstractItemView*>();
    auto* navigation = calendar->findChild<QWidget*>(QStringLiteral("qt_calendar_navigationbar"));
    if (days && navigation) {
        const QFontMetrics metrics = days->fontMetrics();
        // With a line height of 16 and a frame of 1, rows come to 7 × 28 + 2 = 198; with "00" 14
        // wide, columns come to 7 × 38 + 2 = 268.
        const int rows = 7 * (metrics.height() + 12) + 2 * days->frameWidth();
        const int columns = 7 * (metrics.horizontalAdvance(QStringLiteral("00")) + 24) + 2 * days->frameWidth();
        calendar->setMinimumSize(std::max(columns, navigation->sizeHint().width()),
                                 navigation->sizeHint().height() + rows);
    }
    dialog->adjustSize();
}

QWidget* makeArchiveWidget(const PageComponentRequest& request)
{
    // The type "archive" selects archive mode; any other registered type, here "journal", selects
    // the journal.
    auto* widget = new ArchiveWidget(request.dataSource, request.type == "archive", request.tags);
    if (request.props.contains(page_props::kArchiveStation.key))
        widget->setStation(page_props::kArchiveStation.read(request.props));
    return widget;
}

// Registers both types during static initialization; the bool only exists to run the lambda.
const bool archiveComponentRegistered = [] {
    registerArchiveComponent();
    return true;
}();

} // namespace

void registerArchiveComponent()
{
    PageComponents::registerFactory("archive", makeArchiveWidget);
    PageComponents::registerFactory("journal", makeArchiveWidget);
}

ArchiveWidget::ArchiveWidget(ScenarioDataSource* source, bool archive, std::vector<std::string> tags,
                             const Clock& clock, QWidget* parent)
    : QWidget(parent), source_(source), archive_(archive), tags_(std::move(tags)), clock_(clock),
      fromMs_(clock.nowMs() - kDayMs), toMs_(clock.nowMs())
{
    // In archive mode the first configured tag is chosen; with none, Show stays disabled until a
    // tag is picked.
    if (archive_ && !tags_.empty())
        tag_ = tags_.front();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new PageBox(this);
    card->setFill(pageColor(page_colors::kSurface));
    card->setRadius(12);
    outer->addWidget(card);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    buildControls(layout);
    progress_ = new QProgressBar(card);
    progress_->setObjectName("archiveProgress");
    // A range of 0 to 0 makes an indeterminate busy bar.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    layout->addWidget(progress_);
    errorLabel_ = plainLabel(card, "archiveError");
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(errorLabel_);
    countLabel_ = plainLabel(card, "archiveCount");
    layout->addWidget(countLabel_);
    chart_ = new HistoryPoints(card);
    chart_->setObjectName("archiveChart");
    layout->addWidget(chart_);
    emptyLabel_ = plainLabel(card, "archiveEmpty");
    emptyLabel_->setText(QStringLiteral("За выбранный период записей нет"));
    layout->addWidget(emptyLabel_);
    rows_ = new ArchiveRowList(card);
    // detail() itself ignores requests while a fetch is running.
    connect(rows_, &ArchiveRowList::detailRequested, this, [this](const json::object& detailRef) { runDetached(detail(detailRef), "ArchiveWidget::detail"); });
    layout->addWidget(rows_);
    nextButton_ = new QPushButton(QStringLiteral("Следующие 100"), card);
    nextButton_->setObjectName("archiveNext");
    connect(nextButton_, &QPushButton::clicked, this, [this] { runDetached(load(true), "ArchiveWidget::load"); });
    layout->addWidget(nextButton_, 0, Qt::AlignLeft);

    // With no result, only the controls show: the count, empty message, chart, list, next button
    // and error are hidden.
    showResult();
}

ArchiveWidget::~ArchiveWidget()
{
    // Answers that arrive after the viewer is gone are dropped.
    ++generation_;
}

void ArchiveWidget::buildControls(QVBoxLayout* layout)
{
    auto* controls = new QWidget(this);
    auto* flow = new FlowLayout(controls);
    flow->setSpacing(12);
    flow->setRunSpacing(12);
    fromButton_ = new QPushButton(controls);
    fromButton_->setObjectName("archiveFrom");
    connect(fromButton_, &QPushButton::clicked, this, [this] { period(false); });
    toButton_ = new QPushButton(controls);
    toButton_->setObjectName("archiveTo");
    connect(toButton_, &QPushButton::clicked, this, [this] { period(true); });
    flow->addWidget(fromButton_);
    flow->addWidget(toButton_);

    if (archive_) {
        tagBox_ = new QComboBox(controls);
        tagBox_->setObjectName("archiveTag");
        tagBox_->setPlaceholderText(QStringLiteral("Тег"));
        tagBox_->setAccessibleName(tagBox_->placeholderText());
        for (const std::string& tag : tags_)
            tagBox_->addItem(QString::fromStdString(tag));
        tagBox_->setCurrentIndex(tags_.empty() ? -1 : 0);
        // activated gives an index into tags_, whose order the box's items follow.
        connect(tagBox_, &QComboBox::activated, this,
                [this](int index) { selectTag(tags_.at(static_cast<size_t>(index))); });
        flow->addWidget(tagBox_);
    } else {
        kindField_ = new QLineEdit(controls);
        kindField_->setObjectName("journalKind");
        kindField_->setPlaceholderText(QStringLiteral("Вид события"));
        kindField_->setFixedWidth(180);
        // The placeholder is the field's only caption; screen readers say it too.
        kindField_->setAccessibleName(kindField_->placeholderText());
        directionBox_ = choices(controls, "journalDirection",
                                {{QStringLiteral("Все направления"), ""}, {"in", "in"}, {"out", "out"}});
        topicField_ = new QLineEdit(controls);
        topicField_->setObjectName("journalTopic");
        topicField_->setPlaceholderText(QStringLiteral("Тема содержит"));
        topicField_->setFixedWidth(240);
        topicField_->setAccessibleName(topicField_->placeholderText());
        severityBox_ = choices(controls, "journalSeverity",
                               {{QStringLiteral("Все уровни"), ""},
                                {"info", "info"},
                                {"warning", "warning"},
                                {"error", "error"}});
        // Alarm events: all of them (they share the topic "alarms") or one kind.
        alarmBox_ = choices(controls, "journalAlarms",
                            {{QStringLiteral("Все события"), ""},
                             {QStringLiteral("Только тревоги"), kAllAlarmEvents},
                             {QStringLiteral("Тревоги: появление"), "alarm.raised"},
                             {QStringLiteral("Тревоги: исчезновение"), "alarm.cleared"},
                             {QStringLiteral("Тревоги: квитирование"), "alarm.acknowledged"},
                             {QStringLiteral("Тревоги: откладывание"), "alarm.shelved"},
                             {QStringLiteral("Тревоги: возврат из отложенных"), "alarm.unshelved"},
                             {QStringLiteral("Тревоги: подавление"), "alarm.suppressed"},
                             {QStringLiteral("Тревоги: вывод из работы"), "alarm.outOfService"},
                             {QStringLiteral("Тревоги: сброс"), "alarm.reset"}});
        alarmBox_->setAccessibleName(QStringLiteral("Фильтр тревог"));
        flow->addWidget(alarmBox_);
        flow->addWidget(kindField_);
        flow->addWidget(directionBox_);
        flow->addWidget(topicField_);
        flow->addWidget(severityBox_);
    }

    showButton_ = new QPushButton(QStringLiteral("Показать"), controls);
    showButton_->setObjectName("archiveShow");
    connect(showButton_, &QPushButton::clicked, this, [this] { runDetached(load(false), "ArchiveWidget::load"); });
    flow->addWidget(showButton_);
    layout->addWidget(controls);
}

QString ArchiveWidget::dateTimeText(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

int64_t ArchiveWidget::dayEndMs(QDate day)
{
    // The last millisecond of the day, the start of the next day minus 1, so the chosen day is
    // included whole.
    return day.addDays(1).startOfDay().toMSecsSinceEpoch() - 1;
}

void ArchiveWidget::selectTag(const std::string& tag)
{
    tag_ = tag;
    if (tagBox_)
        tagBox_->setCurrentText(QString::fromStdString(tag));
    // Every filter change drops the shown result, so the rows never disagree with the controls.
    clearResult();
}

int64_t ArchiveWidget::periodEndMs() const
{
    // Until an end is chosen, the period's end moves with the clock.
    return toChosen_ ? toMs_ : std::max(toMs_, clock_.nowMs());
}

void ArchiveWidget::pickDay(bool end, QDate day)
{
    if (end) {
        toMs_ = dayEndMs(day);
        // Once set, load no longer moves toMs_ to now.
        toChosen_ = true;
    } else {
        // The first millisecond of the day in local time.
        fromMs_ = day.startOfDay().toMSecsSinceEpoch();
    }
    clearResult();
}

void ArchiveWidget::period(bool end)
{
    auto* dialog = new QDialog(this, kDialogWindowFlags);
    dialog->setObjectName("archiveDayPicker");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(end ? QStringLiteral("Конец периода") : QStringLiteral("Начало периода"));
    auto* layout = dialog::frameLayout(dialog);
    layout->setSpacing(12);
    layout->addWidget(theme::dialogHeading(dialog->windowTitle()));
    auto* hint = new QLabel(end ? QStringLiteral("Выберите последний день периода: он войдёт в период целиком.")
                                : QStringLiteral("Выберите первый день периода: период начнётся с его начала."),
                            dialog);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto* calendar = new QCalendarWidget(dialog);
    calendar->setObjectName("archiveCalendar");
    calendar->setAccessibleName(dialog->windowTitle());
    calendar->setDateRange(QDate(1970, 1, 1), QDate(2100, 1, 1));
    // Opens on the current end, or now if that is later and no end was chosen, or on the current
    // start.
    calendar->setSelectedDate(QDateTime::fromMSecsSinceEpoch(end ? periodEndMs() : fromMs_).date());
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    layout->addWidget(calendar, 1);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Выбрать"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // A day chosen with Enter or a double click is taken at once.
    connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    QPointer<ArchiveWidget> self(this);
    // The dialog is a child of this widget, and the calendar a child of the dialog; the QPointer
    // still guards the widget when accepted fires.
    connect(dialog, &QDialog::accepted, this, [self, end, calendar] {
        if (self)
            self->pickDay(end, calendar->selectedDate());
    });
    fitDayPicker(dialog, calendar);
    dialog->open();
    calendar->setFocus();
}

json::object ArchiveWidget::recordRequest(bool next) const
{
    json::object request{{"kind", archive_ ? "history" : "journal"}, {"from", fromMs_}, {"to", toMs_},
                         {"limit", kPageSize}};
    if (next && result_) {
        // A next page continues before the cursor the previous answer gave; without a result, it
        // is a first page.
        if (const json::value* before = present(*result_, "nextBefore"))
            request["before"] = *before;
    }
    if (station_)
        request["station"] = *station_;
    if (archive_) {
        request["tag"] = tag_.value_or("");
    } else {
        request["topic"] = topicField_->text().toStdString();
        request["severity"] = severityBox_->currentData().toString().toStdString();
        request["eventKind"] = kindField_->text().toStdString();
        request["direction"] = directionBox_->currentData().toString().toStdString();
        // The alarm filter wins over the fields it would contradict.
        const QString alarms = alarmBox_->currentData().toString();
        // The "alarm.*" choice replaces the topic field with "alarms", and a single alarm event
        // replaces the event-kind field.
        if (alarms == kAllAlarmEvents)
            request["topic"] = "alarms";
        else if (!alarms.isEmpty())
            request["eventKind"] = alarms.toStdString();
    }
    return request;
}

QCoro::Task<void> ArchiveWidget::load(bool next)
{
    // Each load takes a new generation; an older load that finishes later finds it changed and
    // drops its answer.
    const int64_t generation = ++generation_;
    // Unless the operator chose an end, the period ends now: a later query
    // shows what was recorded since. The next page keeps its first page's end.
    if (!toChosen_ && !next)
        toMs_ = std::max(toMs_, clock_.nowMs());
    // Read before the await, while the next button still has focus; showState disables it below.
    const bool keyboardPaging = next && nextButton_->hasFocus();
    loading_ = true;
    error_.reset();
    // The rows shown stay as they are until the answer replaces them.
    showState();
    json::object request = recordRequest(next);
    QPointer<ArchiveWidget> self(this);
    ScenarioDataSource* source = source_;
    std::optional<json::object> answer;
    QString failure;
    try {
        if (!source)
            throw StateError("Чтение архива не подключено");
        // A missing source and a failed query both end as failure text.
        QCoro::Task<json::object> pending = source->query(std::move(request));
        json::object reply = co_await std::move(pending);
        answer = std::move(reply);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self || generation_ != generation)
        co_return;
    if (answer) {
        result_ = std::move(answer);
    } else {
        error_ = failure.toStdString();
        result_.reset();
    }
    loading_ = false;
    showResult();
    if (next && result_)
        showNewPage(keyboardPaging);
    emit settled();
}

void ArchiveWidget::showNewPage(bool focusRows)
{
    // The operator paged on from the bottom of the list: the new page is read
    // from its top (the controls, the count and the chart first).
    if (focusRows && rows_->model()->rowCount() > 0) {
        // Focus comes first, so the focus frame is drawn on the first row.
        rows_->setFocus();
        rows_->showFirstRow();
    }
    // The viewer's own top is where the page placed it; what is inside it
    // may still move while the page settles around a shorter list.
    QScrollArea* scroll = enclosingScrollArea(this);
    if (!scroll)
        return;
    // The widget's top within the scroll content; the scroll value is only ever lowered to show
    // it. With value 900 and top 400, it becomes 384.
    const int top = mapTo(scroll->widget(), QPoint(0, 0)).y();
    QScrollBar* bar = scroll->verticalScrollBar();
    bar->setValue(std::min(bar->value(), top - kPageMargin));
}

QCoro::Task<void> ArchiveWidget::detail(json::object detailRef)
{
    // One fetch at a time; a second request is ignored, not queued.
    if (fetchingDetail_)
        co_return;
    // A record of many parts takes a while: the progress shows, and the
    // rows' buttons wait, until it is shown.
    fetchingDetail_ = true;
    refreshControls();
    QPointer<ArchiveWidget> self(this);
    ScenarioDataSource* source = source_;
    std::string bytes;
    bool isNull = false;
    QString failure;
    bool complete = false;
    try {
        if (!source)
            throw StateError("Чтение архива не подключено");
        int64_t offset = 0;
        for (;;) {
            // Each part is asked for with the row's detailRef plus the offset, starting at 0.
            json::object request = detailRef;
            request["offset"] = offset;
            QCoro::Task<json::object> pending = source->query(std::move(request));
            json::object part = co_await std::move(pending);
            if (!self)
                co_return;
            const json::value* nullFlag = part.if_contains("isNull");
            // The answer's last part decides isNull.
            isNull = nullFlag && nullFlag->is_bool() && nullFlag->get_bool();
            const json::value* text = present(part, "base64");
            if (text && !text->is_string())
                throw FormatError("Invalid Base64");
            const std::string_view encoded = text ? std::string_view(text->get_string()) : std::string_view();
            // The size is known from the text alone: refuse before decoding.
            if (base64DecodedLength(encoded) > kDetailLimit - bytes.size())
                throw FormatError(kTooLarge);
            bytes += base64Decode(encoded);
            const json::value* next = present(part, "nextOffset");
            if (!next)
                break;
            // Each nextOffset must be an integer above the current one, so a source that repeats
            // an offset cannot keep the loop going.
            if (!next->is_int64() || next->get_int64() <= offset)
                throw FormatError(kBadPart);
            offset = next->get_int64();
        }
        complete = true;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    std::unique_ptr<RecordTextView> view;
    if (complete) {
        view = std::make_unique<RecordTextView>();
        view->setFixedWidth(kDetailWidth);
        // Columns come from the fixed width, measured on the GUI thread before the background work
        // starts.
        const int columns = view->columnsForWidth();
        // Decoding and wrapping a large record run off the GUI thread; the lambda owns the bytes
        // it works on.
        auto decode = [bytes = std::move(bytes), isNull, columns]() mutable {
            QString text = isNull ? QStringLiteral("NULL — значение отсутствует")
                                  : QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
            return RecordTextView::wrap(std::move(text), columns);
        };
        QCoro::Task<RecordTextView::Wrapped> decoding = runInBackground(std::move(decode));
        RecordTextView::Wrapped wrapped = co_await std::move(decoding);
        if (!self)
            co_return;
        view->setWrapped(std::move(wrapped));
    }
    // The buttons come back before the dialog opens; a failure is shown in the error label
    // instead.
    fetchingDetail_ = false;
    refreshControls();
    if (complete)
        showDetail(std::move(view));
    else
        fail(failure);
    emit settled();
}

void ArchiveWidget::showDetail(std::unique_ptr<RecordTextView> view)
{
    // Parented to the top-level window and deleted on close.
    auto* dialog = new QDialog(window(), kDialogWindowFlags);
    dialog->setObjectName("archiveDetailDialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Полная запись"));
    auto* layout = dialog::frameLayout(dialog);
    layout->addWidget(theme::dialogHeading(dialog->windowTitle()));
    // Ownership passes from the unique_ptr to the dialog through setParent.
    RecordTextView* text = view.release();
    text->setParent(dialog);
    text->setObjectName("archiveDetailText");
    text->setAccessibleName(dialog->windowTitle());
    layout->addWidget(text, 1);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    dialog->open();
    text->setFocus();
}

void ArchiveWidget::fail(const QString& text)
{
    error_ = text.toStdString();
    // The result is dropped, so the failure shows without stale rows.
    result_.reset();
    showResult();
}

void ArchiveWidget::clearResult()
{
    result_.reset();
    showResult();
}

void ArchiveWidget::showResult()
{
    // A malformed answer is the source's fault: it is shown as the failure it
    // is, and the viewer stays usable.
    try {
        // An answer without rows, or with null rows, counts as an empty page.
        const json::value* rows = result_ ? present(*result_, "rows") : nullptr;
        if (rows && !rows->is_array())
            throw TypeError("Archive answer rows must be a list");
        // A static empty array gives showRows something to refer to when there are no rows.
        static const json::array kNoRows;
        showRows(rows ? rows->get_array() : kNoRows);
    } catch (const std::exception& error) {
        // Any throw from showRows, such as a bad row or a bad time, becomes the shown error, and
        // the list is emptied.
        error_ = error.what();
        result_.reset();
        showRows({});
    }
    showState();
}

void ArchiveWidget::showState()
{
    errorLabel_->setVisible(error_.has_value());
    errorLabel_->setText(QString::fromStdString(error_.value_or("")));
    refreshControls();
}

void ArchiveWidget::showRows(const json::array& rows)
{
    // The count shows whenever there is a result; the empty message only for a result without
    // rows; the chart only in archive mode with rows; the next button only when the answer gives a
    // cursor.
    countLabel_->setVisible(result_.has_value());
    emptyLabel_->setVisible(result_ && rows.empty());
    chart_->setVisible(archive_ && !rows.empty());
    nextButton_->setVisible(result_ && present(*result_, "nextBefore"));
    if (!result_) {
        rows_->setRows({});
        rows_->hide();
        return;
    }
    const json::value* total = result_->if_contains("total");
    // The total is shown as the source gives it; without one, only the caption remains.
    countLabel_->setText(QStringLiteral("Записей за период: ") +
                         (total ? QString::fromStdString(textForm(*total)) : QString()));
    std::vector<ArchiveRow> entries;
    entries.reserve(rows.size());
    for (const json::value& row : rows) {
        // One bad row refuses the whole page, through showResult's catch.
        if (!row.is_object())
            throw TypeError("Archive answer row must be a map");
        entries.push_back(rowEntry(row.get_object()));
    }
    rows_->setRows(std::move(entries));
    rows_->setVisible(!rows.empty());
    if (archive_)
        chart_->setRows(rows);
}

ArchiveRow ArchiveWidget::rowEntry(const json::object& row) const
{
    const int64_t time = rowTime(row, archive_ ? "observed_ms" : "occurred_ms");
    ArchiveRow entry;
    // The archive title is the value and its quality; the journal's is the event kind. The
    // subtitle holds the time, then on a new line the tag or the event's detail.
    entry.title = archive_ ? textOf(row, "value_json") + QStringLiteral(" · ") + textOf(row, "quality")
                           : textOf(row, "kind");
    entry.subtitle = dateTimeText(time) + '\n' + textOf(row, archive_ ? "tag_id" : "detail_json");
    // A detailRef that is not an object is ignored, so that row gets no button.
    if (const json::value* ref = present(row, "detailRef"); ref && ref->is_object())
        entry.detailRef = ref->get_object();
    return entry;
}

void ArchiveWidget::refreshControls()
{
    const bool idle = !loading_;
    fromButton_->setText(QStringLiteral("С ") + dateTimeText(fromMs_));
    toButton_->setText(QStringLiteral("По ") + dateTimeText(toMs_));
    // The controls of the other mode are null and are skipped.
    for (QWidget* control : std::initializer_list<QWidget*>{fromButton_, toButton_, tagBox_, kindField_,
                                                             directionBox_, topicField_, severityBox_, alarmBox_,
                                                             nextButton_}) {
        if (control)
            control->setEnabled(idle);
    }
    // Detail buttons wait while a page loads or a record is fetched.
    rows_->setDetailEnabled(idle && !fetchingDetail_);
    progress_->setVisible(loading_ || fetchingDetail_);
    // Show needs no load running, a start not after the end, and, in archive mode, a chosen tag.
    showButton_->setEnabled(idle && fromMs_ <= periodEndMs() && (!archive_ || tag_.has_value()));
}

} // namespace korvela
