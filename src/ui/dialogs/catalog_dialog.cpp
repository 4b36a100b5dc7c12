/*
 * A three-level browser over the scenario catalogue: companies, then a company's scenarios, then a
 * scenario's versions. catalog_, company_ and scenario_ decide the level shown, while busy_,
 * error_ and hostMissing_ decide which controls are visible or enabled. Every state change ends in
 * refresh(), which retitles the dialog and rebuilds the entry list from scratch. load() fetches
 * the catalogue when the dialog opens and on retry. download() fetches the bytes of a chosen
 * version and accepts the dialog with selection_ filled in.
 */
#include "ui/dialogs/catalog_dialog.h"

#include "core/detached_task.h"
#include "platform/dialog_frame.h"
#include "runtime/net/catalog_client.h"
#include "runtime/net/https_client.h"
#include "ui/base/dialog_parts.h"
#include "ui/base/theme.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace korvela {

namespace {

constexpr int64_t kMegabyte = 1'048'576;
// The entry's horizontal padding and border, and the gap after its icon.
constexpr int kEntryPadding = 40;

// A missing key or a non-string value gives an empty string.
QString textAt(const json::object& object, std::string_view key)
{
    const json::value* value = object.if_contains(key);
    return value && value->is_string() ? QString::fromUtf8(value->get_string().data(), value->get_string().size())
                                       : QString();
}

const json::array& listAt(const json::object& object, std::string_view key)
{
    // The static empty array keeps the returned reference valid when the key is missing.
    static const json::array none;
    const json::value* value = object.if_contains(key);
    return value && value->is_array() ? value->get_array() : none;
}

int64_t integerAt(const json::object& object, std::string_view key)
{
    const json::value* value = object.if_contains(key);
    // Values that are missing or not held as int64 read as 0.
    return value && value->is_int64() ? value->get_int64() : 0;
}

// Names come from the catalogue: a "&" must show as itself, not as a shortcut.
QString buttonText(QString text)
{
    // Example: "A&B" becomes "A&&B".
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

QString megabytesLabel(int64_t bytes)
{
    // Rounds bytes to the nearest tenth of a megabyte, as floor(10*bytes/MB + 0.5). Example:
    // 1,572,864 bytes gives (31,457,280 + 1,048,576) / 2,097,152 = 15, shown as "1.5 МБ".
    const int64_t tenths = (bytes * 20 + kMegabyte) / (2 * kMegabyte);
    return QStringLiteral("%1.%2 МБ").arg(tenths / 10).arg(tenths % 10);
}

CatalogDialog::CatalogDialog(CatalogClient& client, QWidget* parent)
    : QDialog(parent, kDialogWindowFlags),
      client_(client),
      progress_(new QProgressBar),
      title_(theme::dialogHeading(QString())),
      errorLine_(dialog::textLine("catalogError", dialog::Tone::Warning)),
      entries_(new QWidget),
      entryColumn_(new QVBoxLayout(entries_)),
      backButton_(new QPushButton(QStringLiteral("Назад"))),
      retryButton_(new QPushButton(QStringLiteral("Повторить"))),
      closeButton_(new QPushButton(QStringLiteral("Закрыть")))
{
    setObjectName(QStringLiteral("catalogDialog"));
    setModal(true);

    auto* column = dialog::frameLayout(this);
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    progress_->setAccessibleName(QStringLiteral("Загрузка"));
    column->addWidget(progress_);
    // Names come from the catalogue and may be long: the heading wraps.
    column->addWidget(title_);
    column->addWidget(errorLine_);

    entries_->setFixedWidth(kContentWidth);
    entryColumn_->setContentsMargins(0, 0, 0, 0);
    entryColumn_->setSpacing(6);
    // The area sizes the list from its layout whenever entries come or go
    // (new ones are shown only once the event loop runs): every entry keeps
    // its own height and a long list scrolls.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("catalogEntries"));
    scroll->setWidget(entries_);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    // The fixed width keeps the entries at kContentWidth beside the scroll bar. The fixed height
    // keeps the dialog from jumping in size between levels.
    scroll->setFixedSize(kContentWidth + scroll->verticalScrollBar()->sizeHint().width(), kContentHeight);
    column->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    backButton_->setObjectName(QStringLiteral("catalogBack"));
    retryButton_->setObjectName(QStringLiteral("catalogRetry"));
    closeButton_->setObjectName(QStringLiteral("catalogClose"));
    actions->addWidget(backButton_);
    actions->addStretch();
    actions->addWidget(retryButton_);
    actions->addWidget(closeButton_);
    column->addLayout(actions);
    connect(backButton_, &QPushButton::clicked, this, [this] { back(); });
    connect(retryButton_, &QPushButton::clicked, this, [this] { runDetached(load(), "CatalogDialog::load"); });
    connect(closeButton_, &QPushButton::clicked, this, &QDialog::reject);

    // The first load starts as soon as the dialog is built, before it is shown.
    runDetached(load(), "CatalogDialog::load");
}

CatalogDialog::~CatalogDialog() = default;

void CatalogDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape is the operator's "Закрыть", which waits for the work under way.
    if (busy_ && event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CatalogDialog::closeEvent(QCloseEvent* event)
{
    // Only close requests from the window system are refused while busy; a close() made from code
    // still goes through.
    if (busy_ && event->spontaneous()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

QCoro::Task<void> CatalogDialog::load()
{
    // The dialog can be destroyed while the catalogue loads. Results are kept in locals and
    // written to members only after self is checked.
    QPointer<CatalogDialog> self(this);
    busy_ = true;
    error_.clear();
    // Shows the progress bar and disables back and close before waiting.
    refresh();
    std::optional<ScenarioCatalog> loaded;
    bool hostMissing = false;
    try {
        QCoro::Task<ScenarioCatalog> loading = client_.load();
        ScenarioCatalog catalog = co_await std::move(loading);
        loaded = std::move(catalog);
    } catch (const std::exception& error) {
        // The operator sees one sentence; the cause stays out of the screen.
        hostMissing = isHostNotConfigured(error);
    }
    if (!self)
        co_return;
    // A failure leaves catalog_ as it was, so the retry button stays visible when nothing has
    // loaded yet.
    if (loaded)
        catalog_ = std::move(loaded);
    else
        error_ = hostMissing ? kHostNotConfigured : kLoadFailed;
    // Trying again cannot help a build that has no catalogue host.
    hostMissing_ = hostMissing;
    busy_ = false;
    refresh();
}

QCoro::Task<void> CatalogDialog::download(json::object version)
{
    // Ignored while other work runs or before both a company and a scenario are chosen.
    if (busy_ || !company_ || !scenario_)
        co_return;
    QPointer<CatalogDialog> self(this);
    // The ids are read before version is moved into the request. bytes stays empty until the
    // download succeeds.
    CatalogSelection chosen{{}, textAt(*company_, "id").toStdString(), textAt(*scenario_, "id").toStdString(),
                            textAt(version, "version").toStdString()};
    busy_ = true;
    error_.clear();
    refresh();
    bool downloaded = false;
    try {
        QCoro::Task<std::string> fetching = client_.download(std::move(version));
        std::string bytes = co_await std::move(fetching);
        chosen.bytes = std::move(bytes);
        downloaded = true;
    } catch (const std::exception&) {
    }
    if (!self)
        co_return;
    busy_ = false;
    if (downloaded) {
        // selection_ is set before accept, so the caller finds it filled once the dialog reports
        // acceptance.
        selection_ = std::move(chosen);
        accept();
        co_return;
    }
    error_ = kDownloadFailed;
    refresh();
}

void CatalogDialog::chooseCompany(const json::object& company)
{
    company_ = company;
    // A scenario belongs to the chosen company, so a new company drops it.
    scenario_.reset();
    refresh();
}

void CatalogDialog::chooseScenario(const json::object& scenario)
{
    scenario_ = scenario;
    refresh();
}

void CatalogDialog::back()
{
    if (busy_)
        return;
    // Steps up one level: from versions to scenarios, or from scenarios to companies.
    if (scenario_)
        scenario_.reset();
    else
        company_.reset();
    refresh();
}

void CatalogDialog::refresh()
{
    // The heading names the deepest chosen level, or the catalogue itself when nothing is chosen.
    const QString title = scenario_ ? textAt(*scenario_, "name")
        : company_                  ? textAt(*company_, "name")
                                    : QStringLiteral("Публикации сценариев");
    setWindowTitle(title);
    title_->setText(title);
    progress_->setVisible(busy_);
    errorLine_->setText(error_);
    errorLine_->setVisible(!error_.isEmpty());
    backButton_->setVisible(company_.has_value());
    backButton_->setEnabled(!busy_);
    // Example: a build with no catalogue host shows kHostNotConfigured and no retry button.
    retryButton_->setVisible(!catalog_ && !busy_ && !hostMissing_);
    closeButton_->setEnabled(!busy_);
    fillEntries();
}

void CatalogDialog::fillEntries()
{
    // Empties the layout, trailing stretch included; items without a widget are simply deleted.
    while (QLayoutItem* item = entryColumn_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // The tapped entry may be the sender of the signal that led here:
            // it leaves the dialog now and is deleted once that is over.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    // Each rebuilt level starts at its first entry.
    if (auto* area = findChild<QScrollArea*>(QStringLiteral("catalogEntries")))
        area->verticalScrollBar()->setValue(0);
    // With no catalogue and nothing chosen, no branch applies and the list stays empty beside the
    // error line.
    if (catalog_ && !company_) {
        for (const json::value& company : catalog_->companies()) {
            const json::object entry = company.get_object();
            // The entry is captured by value, so the lambda keeps its own copy after the list is
            // rebuilt.
            connect(addEntry(textAt(entry, "name"), {}, true), &QPushButton::clicked, this,
                    [this, entry] { chooseCompany(entry); });
        }
    } else if (company_ && !scenario_) {
        const json::array& scenarios = listAt(*company_, "scenarios");
        if (scenarios.empty())
            addText(QStringLiteral("Опубликованных сценариев пока нет."));
        for (const json::value& scenario : scenarios) {
            const json::object entry = scenario.get_object();
            // A scenario with status "review" gets a different subtitle from all the others.
            const QString subtitle = textAt(entry, "status") == QLatin1String("review")
                ? QStringLiteral("Перенос проходит проверку")
                : QStringLiteral("Все опубликованные версии");
            connect(addEntry(textAt(entry, "name"), subtitle, true), &QPushButton::clicked, this,
                    [this, entry] { chooseScenario(entry); });
        }
    } else if (scenario_) {
        addText(QStringLiteral(
            "Выберите версию. Загрузка и применение подтверждаются отдельно. Доступ к станции выдаёт мастер."));
        const json::array& versions = listAt(*scenario_, "versions");
        if (versions.empty())
            addText(QStringLiteral("Версии ещё не опубликованы. Совместная проверка переноса не завершена."));
        for (const json::value& version : versions) {
            const json::object entry = version.get_object();
            // Version entries lead to a download rather than a deeper level, so they get the down
            // arrow and a size subtitle.
            connect(addEntry(QStringLiteral("Версия ") + textAt(entry, "version"),
                             megabytesLabel(integerAt(entry, "bytes")), false),
                    &QPushButton::clicked, this, [this, entry] { runDetached(download(entry), "CatalogDialog::download"); });
        }
    }
    // The stretch keeps the entries packed at the top, each at its own height.
    entryColumn_->addStretch();
}

void CatalogDialog::addText(const QString& text)
{
    QLabel* label = dialog::textLine("catalogNote", dialog::Tone::Muted);
    label->setText(text);
    entryColumn_->addWidget(label);
}

QPushButton* CatalogDialog::addEntry(const QString& title, const QString& subtitle, bool forward)
{
    auto* entry = new QPushButton;
    entry->setObjectName(QStringLiteral("catalogEntry"));
    entry->setStyleSheet(QStringLiteral("text-align: left; padding: 10px 12px;"));
    entry->setIcon(style()->standardIcon(forward ? QStyle::SP_ArrowForward : QStyle::SP_ArrowDown));
    // Polishing applies the style sheet first, so the font and icon size measured below are the
    // ones actually drawn.
    entry->ensurePolished();
    // A button does not wrap its text: a name longer than the entry ends in
    // "…" instead of being cut, and the whole of it is the tooltip and the
    // heading of the next step.
    const int room = kContentWidth - entry->iconSize().width() - kEntryPadding;
    const QString shownTitle = entry->fontMetrics().elidedText(title, Qt::ElideRight, room);
    // Ampersands are doubled after eliding, so the measurement used the text as it will appear.
    // The subtitle goes on a second line.
    entry->setText(buttonText(subtitle.isEmpty() ? shownTitle : shownTitle + QLatin1Char('\n') + subtitle));
    if (shownTitle != title)
        entry->setToolTip(title);
    // Screen readers say the title and then the subtitle, as the eye reads them.
    entry->setAccessibleName(title);
    entry->setAccessibleDescription(subtitle);
    // Entries built while busy come disabled, so a tap cannot start a second download; the
    // refresh() after the work ends rebuilds them enabled.
    entry->setEnabled(!busy_);
    entryColumn_->addWidget(entry);
    return entry;
}

} // namespace korvela
