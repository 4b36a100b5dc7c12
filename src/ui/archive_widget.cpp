/*
 * Queries a data source for tag history or journal events over a chosen period and shows the
 * answer as a list of rows, with a chart in history mode. The constructor builds the filter
 * controls and the result area, and showResult redraws everything from the shared state: result_,
 * error_, loading_ and the period. A change of period or tag clears the result. The show button
 * and the next-page button call load, which builds a request from the current controls and awaits
 * the source. A generation counter, bumped by each load and by the destructor, drops answers that
 * a later load or the widget's destruction has made stale. Rows that carry a detailRef get a
 * button; detail then fetches the full record in Base64 parts and opens it in a dialog.
 */
#include "ui/archive_widget.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "core/text_form.h"
#include "runtime/data_source.h"
#include "runtime/page_values.h"
#include "runtime/tag_store.h"
#include "ui/flow_layout.h"
#include "ui/history_points.h"
#include "ui/page_boxes.h"
#include "ui/page_components.h"
#include "ui/page_node.h"
#include "ui/page_properties.h"
#include "ui/theme.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace korvela {

namespace {

// kTooLarge is raised when the decoded detail would pass kDetailLimit; kBadPart is raised when
// nextOffset is not an integer greater than the offset just read.
constexpr const char* kTooLarge = "Запись слишком велика";
constexpr const char* kBadPart = "Некорректная часть записи";
// The starting period is the last day, from the clock's now minus this value up to now.
constexpr int64_t kDayMs = 86'400'000;

// Treats a JSON null the same as a missing key, so callers need only one check.
const json::value* present(const json::object& map, std::string_view key)
{
    const json::value* value = map.if_contains(key);
    return value && !value->is_null() ? value : nullptr;
}

// A missing key is passed to textForm as a default (null) json::value, so an absent field still
// produces some text and never throws here.
QString textOf(const json::object& map, std::string_view key)
{
    const json::value* value = map.if_contains(key);
    return QString::fromStdString(textForm(value ? *value : json::value()));
}

// The time of a row; rows come from outside, so a time that is no number or
// lies outside the dates a clock can show is refused, not shown as nonsense.
int64_t rowTime(const json::object& row, std::string_view key)
{
    const json::value* value = row.if_contains(key);
    if (!value || !value->is_number())
        throw TypeError("Record time is not a number");
    // floor rounds toward minus infinity, so 1500.7 becomes 1500 and -0.5 becomes -1.
    const double ms = std::floor(value->to_number<double>());
    // The negated comparison also refuses NaN, because every comparison with NaN is false; an
    // infinite value fails the bound too.
    if (!(std::abs(ms) <= static_cast<double>(TagStore::kObservedAtLimitMs)))
        throw RangeError("Record time out of range");
    return static_cast<int64_t>(ms);
}

// Plain text keeps values that come from the source from being read as rich text, and word wrap
// lets a long value break over lines.
QLabel* plainLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// Each pair is the shown text and the item data; recordRequest sends the data, so the first
// entries send an empty string.
QComboBox* choices(QWidget* parent, const char* name, const std::vector<std::pair<QString, QString>>& items)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    for (const auto& [text, data] : items)
        box->addItem(text, data);
    return box;
}

// The component type decides the mode: "archive" builds a history viewer, and anything else
// reaching this factory builds a journal viewer. The station is set only when the page gives one.
QWidget* makeArchiveWidget(const PageComponentRequest& request)
{
    auto* widget = new ArchiveWidget(request.dataSource, request.type == "archive", request.tags);
    if (request.props.contains(page_props::kArchiveStation.key))
        widget->setStation(page_props::kArchiveStation.read(request.props));
    return widget;
}

// Registers both factories when this translation unit is initialised, before any page is built.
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

// nowMs is read twice, so the two ends of the first period come from separate clock reads.
ArchiveWidget::ArchiveWidget(ScenarioDataSource* source, bool archive, std::vector<std::string> tags,
                             const Clock& clock, QWidget* parent)
    : QWidget(parent), source_(source), archive_(archive), tags_(std::move(tags)), clock_(clock),
      fromMs_(clock.nowMs() - kDayMs), toMs_(clock.nowMs())
{
    // Preselecting the first tag lets the show button work at once in archive mode; a journal has
    // no tag.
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
    // An empty range turns the bar into an indeterminate busy indicator; showResult shows it only
    // while loading_.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    layout->addWidget(progress_);
    errorLabel_ = plainLabel(card, "archiveError");
    // The failure text can be selected, so the operator can copy it.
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
    // showRows empties this container's layout and fills it again on every redraw.
    rows_ = new QWidget(card);
    rows_->setObjectName("archiveRows");
    auto* rowsLayout = new QVBoxLayout(rows_);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(6);
    layout->addWidget(rows_);
    nextButton_ = new QPushButton(QStringLiteral("Следующие 100"), card);
    nextButton_->setObjectName("archiveNext");
    // next=true makes the request continue before the current result's nextBefore.
    connect(nextButton_, &QPushButton::clicked, this, [this] { load(true); });
    layout->addWidget(nextButton_, 0, Qt::AlignLeft);

    // With no result yet, this hides the count, empty notice, chart and next button, and sets the
    // period button texts.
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
        // activated fires only on the operator's choice, and indexes match tags_ because the items
        // were added in the same order.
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
        flow->addWidget(kindField_);
        flow->addWidget(directionBox_);
        flow->addWidget(topicField_);
        flow->addWidget(severityBox_);
    }

    showButton_ = new QPushButton(QStringLiteral("Показать"), controls);
    showButton_->setObjectName("archiveShow");
    connect(showButton_, &QPushButton::clicked, this, [this] { load(false); });
    flow->addWidget(showButton_);
    layout->addWidget(controls);
}

// fromMSecsSinceEpoch gives local time, so rows and period buttons show the machine's local clock.
QString ArchiveWidget::dateTimeText(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The last millisecond of the day, so a period ending on a day includes all of it. Taking the next
// day's start also covers days of 23 or 25 hours.
int64_t ArchiveWidget::dayEndMs(QDate day)
{
    return day.addDays(1).startOfDay().toMSecsSinceEpoch() - 1;
}

// The old rows belong to another tag, so they are cleared until the next load.
void ArchiveWidget::selectTag(const std::string& tag)
{
    tag_ = tag;
    if (tagBox_)
        tagBox_->setCurrentText(QString::fromStdString(tag));
    clearResult();
}

// Neither end is checked against the other here; refreshControls keeps the show button disabled
// while from is after to.
void ArchiveWidget::pickDay(bool end, QDate day)
{
    if (end)
        toMs_ = dayEndMs(day);
    else
        fromMs_ = day.startOfDay().toMSecsSinceEpoch();
    clearResult();
}

void ArchiveWidget::period(bool end)
{
    // open() is non-modal to the event loop, and WA_DeleteOnClose frees the dialog once it closes.
    auto* dialog = new QDialog(this);
    dialog->setObjectName("archiveDayPicker");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* calendar = new QCalendarWidget(dialog);
    calendar->setDateRange(QDate(1970, 1, 1), QDate(2100, 1, 1));
    // Starts the calendar on the day of the end being edited.
    calendar->setSelectedDate(QDateTime::fromMSecsSinceEpoch(end ? toMs_ : fromMs_).date());
    layout->addWidget(calendar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    QPointer<ArchiveWidget> self(this);
    // The calendar is a child of the dialog, so it still exists when accepted is emitted.
    connect(dialog, &QDialog::accepted, this, [self, end, calendar] {
        if (self)
            self->pickDay(end, calendar->selectedDate());
    });
    dialog->open();
}

// With next=false, or with no non-null nextBefore, this is a first-page request, for example kind
// "history" with from, to, limit kPageSize and tag. A next-page request adds "before".
json::object ArchiveWidget::recordRequest(bool next) const
{
    json::object request{{"kind", archive_ ? "history" : "journal"}, {"from", fromMs_}, {"to", toMs_},
                         {"limit", kPageSize}};
    if (next && result_) {
        if (const json::value* before = present(*result_, "nextBefore"))
            request["before"] = *before;
    }
    if (station_)
        request["station"] = *station_;
    if (archive_) {
        // Without a tag an empty string is sent, although the show button stays disabled in that
        // case.
        request["tag"] = tag_.value_or("");
    } else {
        // The journal filters exist only in journal mode and are read as they stand when the
        // request is built.
        request["topic"] = topicField_->text().toStdString();
        request["severity"] = severityBox_->currentData().toString().toStdString();
        request["eventKind"] = kindField_->text().toStdString();
        request["direction"] = directionBox_->currentData().toString().toStdString();
    }
    return request;
}

QCoro::Task<void> ArchiveWidget::load(bool next)
{
    // Any load still waiting now holds an older generation and will drop its answer.
    const int64_t generation = ++generation_;
    loading_ = true;
    error_.reset();
    // The previous rows stay shown while loading, but showResult disables every control and detail
    // button.
    showResult();
    json::object request = recordRequest(next);
    // The coroutine may resume after the widget is gone, so the pointer is guarded and the source
    // is copied to a local.
    QPointer<ArchiveWidget> self(this);
    ScenarioDataSource* source = source_;
    std::optional<json::object> answer;
    QString failure;
    try {
        if (!source)
            throw StateError("Чтение архива не подключено");
        QCoro::Task<json::object> pending = source->query(std::move(request));
        json::object reply = co_await std::move(pending);
        answer = std::move(reply);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // Example: two quick clicks take generations 1 and 2; the first answer finds generation_ at 2
    // and is dropped, and loading_ stays true until the second answer arrives.
    if (!self || generation_ != generation)
        co_return;
    if (answer) {
        // A next page replaces the shown rows rather than adding to them.
        result_ = std::move(answer);
    } else {
        error_ = failure.toStdString();
        result_.reset();
    }
    loading_ = false;
    showResult();
    emit settled();
}

// Sends detailRef plus an offset, starting at 0, and follows nextOffset until a part has none,
// appending the decoded bytes.
QCoro::Task<void> ArchiveWidget::detail(json::object detailRef)
{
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
            json::object request = detailRef;
            request["offset"] = offset;
            QCoro::Task<json::object> pending = source->query(std::move(request));
            json::object part = co_await std::move(pending);
            // Stops asking for further parts once the widget is destroyed.
            if (!self)
                co_return;
            const json::value* nullFlag = part.if_contains("isNull");
            // Only the last part's isNull flag counts, since each part overwrites it.
            isNull = nullFlag && nullFlag->is_bool() && nullFlag->get_bool();
            const json::value* text = present(part, "base64");
            // A missing or null base64 field counts as an empty part; any other non-string is
            // refused.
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
            // Offsets must strictly grow, so a source that repeats an offset cannot keep this loop
            // running.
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
    if (complete)
        showDetail(bytes, isNull);
    else
        fail(failure);
    emit settled();
}

void ArchiveWidget::showDetail(const std::string& bytes, bool isNull)
{
    // The dialog belongs to the top-level window rather than this widget.
    auto* dialog = new QDialog(window());
    dialog->setObjectName("archiveDetailDialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Полная запись"));
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->addWidget(theme::dialogHeading(dialog->windowTitle()));
    auto* text = new QPlainTextEdit(dialog);
    text->setObjectName("archiveDetailText");
    text->setAccessibleName(dialog->windowTitle());
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFixedWidth(800);
    // A NULL record shows a fixed notice in place of the bytes; otherwise the bytes are decoded as
    // UTF-8.
    text->setPlainText(isNull ? QStringLiteral("NULL — значение отсутствует")
                              : QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    layout->addWidget(buttons);
    dialog->open();
}

void ArchiveWidget::fail(const QString& text)
{
    error_ = text.toStdString();
    result_.reset();
    showResult();
}

void ArchiveWidget::clearResult()
{
    result_.reset();
    showResult();
}

// showRows' own failures, such as a row that is not a map or has a bad time, are caught here too.
void ArchiveWidget::showResult()
{
    // A malformed answer is the source's fault: it is shown as the failure it
    // is, and the viewer stays usable.
    try {
        const json::value* rows = result_ ? present(*result_, "rows") : nullptr;
        if (rows && !rows->is_array())
            throw TypeError("Archive answer rows must be a list");
        // The static empty array stays valid for the reference that showRows takes.
        static const json::array kNoRows;
        showRows(rows ? rows->get_array() : kNoRows);
    } catch (const std::exception& error) {
        error_ = error.what();
        result_.reset();
        showRows({});
    }
    errorLabel_->setVisible(error_.has_value());
    errorLabel_->setText(QString::fromStdString(error_.value_or("")));
    progress_->setVisible(loading_);
    refreshControls();
}

void ArchiveWidget::showRows(const json::array& rows)
{
    // The old entries are removed before any visibility is set, so a failed redraw leaves the list
    // empty.
    auto* layout = static_cast<QVBoxLayout*>(rows_->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            discardWidget(widget);
        delete item;
    }
    countLabel_->setVisible(result_.has_value());
    // The empty notice appears only for an answer that has no rows, not before the first load.
    emptyLabel_->setVisible(result_ && rows.empty());
    chart_->setVisible(archive_ && !rows.empty());
    // The next button appears only when the answer gives a non-null nextBefore.
    nextButton_->setVisible(result_ && present(*result_, "nextBefore"));
    if (!result_)
        return;
    const json::value* total = result_->if_contains("total");
    // Without a total, the label ends after its caption.
    countLabel_->setText(QStringLiteral("Записей за период: ") +
                         (total ? QString::fromStdString(textForm(*total)) : QString()));
    // All entries are built before any is added; if a row throws, the built ones are deleted and
    // the error reaches showResult, so no partial list is shown.
    std::vector<QWidget*> entries;
    try {
        for (const json::value& row : rows) {
            if (!row.is_object())
                throw TypeError("Archive answer row must be a map");
            entries.push_back(rowEntry(row.get_object()));
        }
    } catch (...) {
        for (QWidget* entry : entries)
            delete entry;
        throw;
    }
    for (QWidget* entry : entries) {
        layout->addWidget(entry);
        // Widgets reparented by a layout stay hidden until shown.
        entry->show();
    }
    if (archive_)
        chart_->setRows(rows);
}

QWidget* ArchiveWidget::rowEntry(const json::object& row)
{
    // rowTime throws on a bad time, which showRows turns into the viewer's error.
    const int64_t time = rowTime(row, archive_ ? "observed_ms" : "occurred_ms");
    // Example in archive mode: the title is the value, a middle dot and the quality; the subtitle
    // is the local time, a line break and the tag id.
    const QString title = archive_ ? textOf(row, "value_json") + QStringLiteral(" · ") + textOf(row, "quality")
                                   : textOf(row, "kind");
    const QString subtitle = dateTimeText(time) + '\n' + textOf(row, archive_ ? "tag_id" : "detail_json");

    // The unique_ptr frees the entry if a later step throws before it is returned.
    auto entry = std::make_unique<QWidget>();
    entry->setObjectName("archiveRow");
    auto* layout = new QHBoxLayout(entry.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    auto* titleLabel = plainLabel(entry.get(), "archiveRowTitle");
    titleLabel->setText(title);
    auto* subtitleLabel = plainLabel(entry.get(), "archiveRowSubtitle");
    subtitleLabel->setText(subtitle);
    subtitleLabel->setStyleSheet(QStringLiteral("color: #91A6B7;"));
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    layout->addLayout(texts, 1);
    // A detail button is added only when detailRef is an object; the lambda keeps its own copy of
    // it.
    if (const json::value* ref = present(row, "detailRef"); ref && ref->is_object()) {
        auto* more = new QPushButton(QStringLiteral("Полностью"), entry.get());
        more->setObjectName("archiveRowDetail");
        connect(more, &QPushButton::clicked, this, [this, detailRef = ref->get_object()] { detail(detailRef); });
        // Matches refreshControls, so a button made during a load starts disabled.
        more->setEnabled(!loading_);
        layout->addWidget(more, 0, Qt::AlignTop);
    }
    return entry.release();
}

void ArchiveWidget::refreshControls()
{
    const bool idle = !loading_;
    fromButton_->setText(QStringLiteral("С ") + dateTimeText(fromMs_));
    toButton_->setText(QStringLiteral("По ") + dateTimeText(toMs_));
    // The null entries are the controls that the current mode never built.
    for (QWidget* control : std::initializer_list<QWidget*>{fromButton_, toButton_, tagBox_, kindField_,
                                                             directionBox_, topicField_, severityBox_, nextButton_}) {
        if (control)
            control->setEnabled(idle);
    }
    for (QPushButton* more : rows_->findChildren<QPushButton*>())
        more->setEnabled(idle);
    // Showing needs a period with from no later than to and, in archive mode, a chosen tag.
    showButton_->setEnabled(idle && fromMs_ <= toMs_ && (!archive_ || tag_.has_value()));
}

} // namespace korvela
