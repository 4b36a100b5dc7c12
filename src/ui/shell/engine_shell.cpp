/*
 * Builds a window's home screen over either a local Engine or a view of another window's engine,
 * with exactly one of the two set. A header holds the mark, the alarm banner, the silence button
 * and the version; under it a content host shows the selected scenario page or the alarm list, and
 * it is placed inside an AutoHideNavigation whenever there is at least one destination. Every
 * change of engine, view or alarm feed runs changed or rebuild: rebuild recomputes the
 * destinations from the scenario's role section, refreshes the content and creates, updates or
 * removes the navigation. Dialog flows for import, catalogue, settings, recovery and
 * administration are coroutines; after each await they check a QPointer to the shell, and they
 * hand the focus back to the widget that opened them.
 */
#include "ui/shell/engine_shell.h"

#include "core/detached_task.h"
#include "core/errors.h"
#include "core/text_form.h"
#include "platform/dialog_wait.h"
#include "platform/file_picker.h"
#include "runtime/net/catalog_client.h"
#include "runtime/access/device_access.h"
#include "runtime/engine/engine.h"
#include "runtime/windows/engine_view.h"
#include "runtime/windows/window_session.h"
#include "runtime/net/https_client.h"
#include "scenario/package.h"
#include "runtime/alarms/alarm_set.h"
#include "ui/alarms/alarm_banner.h"
#include "ui/alarms/alarm_feed.h"
#include "ui/alarms/alarm_screen.h"
#include "ui/alarms/annunciator.h"
#include "ui/dialogs/access_dialog.h"
#include "ui/dialogs/administration_dialog.h"
#include "ui/base/alert_label.h"
#include "ui/shell/auto_hide_navigation.h"
#include "ui/shell/brand.h"
#include "ui/dialogs/catalog_dialog.h"
#include "ui/dialogs/connections_dialog.h"
#include "ui/base/dialog_parts.h"
#include "ui/base/failure_explanation.h"
#include "ui/dialogs/historian_dialog.h"
#include "ui/base/message_dialog.h"
#include "ui/page/scenario_page.h"
#include "ui/dialogs/recovery_dialog.h"
#include "ui/dialogs/settings_dialog.h"
#include "ui/dialogs/windows_dialog.h"

#include <QApplication>
#include <QCoroFuture>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>
#include <algorithm>

namespace korvela {

namespace {

const QString kTooLarge = QStringLiteral("Файл сценария превышает 24 МБ");
const QString kNotApplied = QStringLiteral("Сценарий не применён");
const QString kSettingsFailed = QStringLiteral("Не удалось открыть защищённые настройки");
const QString kAdministration = QStringLiteral("Администрирование");
const QString kOpenMainWindow = QStringLiteral("Открыть главное окно");
const QString kAlarms = QStringLiteral("Тревоги");
const QString kSilence = QStringLiteral("Заглушить");
// Silences the alarm tone wherever the focus is in the window.
constexpr auto kSilenceKey = Qt::Key_F8;
const QString kCatalogNotApplied = QStringLiteral("Версия каталога не применена. Сценарий и доступ не изменены.");
const std::string kNotTheChosenVersion = "Файл не соответствует выбранной версии каталога";
constexpr auto kHideDelay = std::chrono::milliseconds(3000);

// Every navigation icon is a 48 px square painted with no pen in one light fill, so icons differ
// only in their paths.
QIcon drawnIcon(const std::function<void(QPainter&)>& draw)
{
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xD2, 0xE6, 0xEB));
    draw(painter);
    return QIcon(pixmap);
}

QIcon dashboardIcon()
{
    // Static: the pixmap is painted once and reused on each rebuild.
    static const QIcon icon = drawnIcon([](QPainter& p) {
        p.drawRoundedRect(QRectF(6, 6, 16, 22), 3, 3);
        p.drawRoundedRect(QRectF(26, 6, 16, 12), 3, 3);
        p.drawRoundedRect(QRectF(6, 32, 16, 10), 3, 3);
        p.drawRoundedRect(QRectF(26, 22, 16, 20), 3, 3);
    });
    return icon;
}

QIcon administrationIcon()
{
    static const QIcon icon = drawnIcon([](QPainter& p) {
        QPainterPath gear;
        // Odd-even filling keeps the subtracted centre hole empty.
        gear.setFillRule(Qt::OddEvenFill);
        // Eight rounded teeth, turned 45° apart about the centre, fused with a 13 px disc; the
        // hole's radius is 5.5 px.
        for (int i = 0; i < 8; ++i) {
            QTransform turn;
            turn.translate(24, 24);
            turn.rotate(i * 45.0);
            QPainterPath tooth;
            tooth.addRoundedRect(QRectF(-4, -20, 8, 10), 2, 2);
            gear = gear.united(turn.map(tooth));
        }
        gear = gear.united([] {
            QPainterPath ring;
            ring.addEllipse(QPointF(24, 24), 13, 13);
            return ring;
        }());
        QPainterPath hole;
        hole.addEllipse(QPointF(24, 24), 5.5, 5.5);
        p.drawPath(gear.subtracted(hole));
    });
    return icon;
}

// A bell: the alarm list.
QIcon alarmsIcon()
{
    static const QIcon icon = drawnIcon([](QPainter& p) {
        QPainterPath bell;
        bell.moveTo(10, 36);
        bell.cubicTo(14, 32, 13, 24, 14, 19);
        bell.cubicTo(15, 11, 20, 8, 24, 8);
        bell.cubicTo(28, 8, 33, 11, 34, 19);
        bell.cubicTo(35, 24, 34, 32, 38, 36);
        bell.closeSubpath();
        bell.addEllipse(QPointF(24, 40), 4, 4);
        bell.addEllipse(QPointF(24, 7), 2.5, 2.5);
        p.drawPath(bell);
    });
    return icon;
}

// Two overlapping windows: back to the main window.
QIcon mainWindowIcon()
{
    static const QIcon icon = drawnIcon([](QPainter& p) {
        QPainterPath back;
        back.addRoundedRect(QRectF(6, 6, 26, 20), 3, 3);
        QPainterPath front;
        front.addRoundedRect(QRectF(16, 20, 26, 20), 3, 3);
        QPainterPath gap;
        // The enlarged rect cut out of the back window leaves a clear margin around the front one,
        // so the two shapes read as separate outlines.
        gap.addRoundedRect(QRectF(13, 17, 32, 26), 4, 4);
        p.drawPath(back.subtracted(gap).united(front));
    });
    return icon;
}

QString roleText(NodeRole role)
{
    return role == NodeRole::server ? QStringLiteral("Сервер") : QStringLiteral("Клиент");
}

QString errorText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

// The owner may be gone or busy; the operator can still switch windows by hand.
QCoro::Task<void> focusOwner(EngineView* view)
{
    // Any failure is dropped on purpose: nothing is shown to the operator.
    try {
        co_await view->focusOwner();
    } catch (const std::exception&) {
    }
}

} // namespace

EngineShell::EngineShell(Engine* engine, EngineView* view, WindowSession* session, std::optional<std::string> pageId,
                         QWidget* parent, FilePicker* filePicker)
    : QWidget(parent),
      engine_(engine),
      view_(view),
      session_(session),
      initialPage_(std::move(pageId)),
      filePicker_(filePicker),
      layout_(new QVBoxLayout(this)),
      contentHost_(new QWidget),
      notice_(new AlertLabel(this))
{
    // Passing both an engine and a view, or neither, throws before any widget is built.
    if ((engine_ == nullptr) == (view_ == nullptr))
        throw ArgumentError("EngineShell needs exactly one of an engine and a view");
    // Without a supplied picker the shell creates and owns a dialog-based one; a supplied picker
    // is only borrowed.
    if (!filePicker_) {
        ownPicker_ = std::make_unique<DialogFilePicker>();
        filePicker_ = ownPicker_.get();
    }
    setObjectName(QStringLiteral("engineShell"));

    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("shellHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 10, 16, 6);
    headerRow->addWidget(new Brand, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // Runs before the content host is filled, because it creates alarmScreen_, which is added to
    // the host just below.
    buildAlarms(headerRow);
    auto* version = new QLabel(kVersion);
    version->setObjectName(QStringLiteral("shellVersion"));
    version->setStyleSheet(QStringLiteral("color: #91A6B7;"));
    headerRow->addWidget(version, 0, Qt::AlignRight | Qt::AlignVCenter);
    layout_->addWidget(header);

    new QVBoxLayout(contentHost_);
    contentHost_->layout()->setContentsMargins(0, 0, 0, 0);
    contentHost_->setObjectName(QStringLiteral("shellContent"));
    if (alarmScreen_)
        contentHost_->layout()->addWidget(alarmScreen_);
    layout_->addWidget(contentHost_, 1);

    notice_->setObjectName(QStringLiteral("shellNotice"));
    notice_->setStyleSheet(QStringLiteral("background: #23394B; color: #FFFFFF; border-radius: 8px; padding: 10px 16px;"));
    notice_->setTextFormat(Qt::PlainText);
    notice_->hide();

    // Baseline for changed, which notices a logout as the change from true to false.
    seenAuthenticated_ = authenticated();
    // A requested page is kept even if not listed yet; repairSelection replaces it once the list
    // is known.
    if (initialPage_) {
        selected_ = initialPage_;
    } else {
        const auto ids = pageIds();
        if (!ids.empty())
            selected_ = ids.front();
    }
    if (engine_)
        connect(engine_, &Engine::changed, this, &EngineShell::changed);
    if (alarmFeed_)
        connect(alarmFeed_.get(), &AlarmFeed::changed, this, [this] {
            // The list and the banner come and go with the alarms there are to show.
            if (alarmsOffered() != (banner_ && !banner_->isHidden()))
                rebuild();
        });
    if (view_) {
        connect(view_, &EngineView::changed, this, &EngineShell::changed);
        // The focusing coroutine runs detached, so the signal returns at once and failures are
        // swallowed by focusOwner.
        connect(this, &EngineShell::ownerWindowRequested, view_, [view = view_] { runDetached(focusOwner(view), "EngineShell::focusOwner"); });
    }
    rebuild();
}

EngineShell::~EngineShell()
{
    // What reads the alarm feed goes before it.
    delete annunciator_;
    // The alarm feed is a member and is destroyed before QWidget deletes the children, so the
    // widgets reading it are deleted first, here.
    delete alarmScreen_;
    delete banner_;
}

void EngineShell::buildAlarms(QHBoxLayout* headerRow)
{
    // A view gets a banner and a list with no gate, and neither silence button nor annunciator.
    if (view_) {
        // A view window shows its owner's alarms; the tone sounds only in the main window.
        alarmFeed_ = std::make_unique<ViewAlarmFeed>(*view_);
        addAlarmScreens(headerRow, {});
        return;
    }
    Engine* engine = engine_;
    // Acknowledge, shelve and unshelve requests go straight to the engine captured by pointer.
    StationAlarmFeed::Requests requests{
        [engine](std::string id) { return engine->acknowledgeAlarm(std::move(id)); },
        [engine](std::string id, int64_t ms, std::string reason) {
            return engine->shelveAlarm(std::move(id), ms, std::move(reason));
        },
        [engine](std::string id) { return engine->unshelveAlarm(std::move(id)); },
    };
    // The last callback tells the feed whether alarms may be shown at all: only while someone is
    // logged in and a scenario is loaded.
    alarmFeed_ = std::make_unique<StationAlarmFeed>(engine->alarms(), engine->tags(), engine->clock(),
                                                    std::move(requests), [this] { return authenticated() && body(); });
    // Before an alarm action the list awaits this gate, which asks for first access; a forgotten
    // password opens settings, only if the shell still exists.
    AlarmScreen::Gate gate = [this]() -> QCoro::Task<bool> {
        QPointer<EngineShell> self(this);
        std::function<void()> forgotten = [self] {
            if (self)
                runDetached(self->settings(), "EngineShell::settings");
        };
        QCoro::Task<bool> asking = ensureFirstAccess(window(), *engine_, std::move(forgotten));
        const bool granted = co_await std::move(asking);
        co_return granted;
    };
    addAlarmScreens(headerRow, std::move(gate));

    silence_ = new QPushButton(kSilence);
    silence_->setObjectName(QStringLiteral("alarmSilence"));
    silence_->setAccessibleName(kSilence);
    silence_->setToolTip(QStringLiteral("Заглушить сигнал тревоги (F8). Тревоги остаются не квитированными."));
    // Hidden until the annunciator reports that the tone is sounding; soundingChanged then drives
    // its visibility.
    silence_->hide();
    headerRow->addWidget(silence_, 0, Qt::AlignVCenter);
    headerRow->addSpacing(12);
    annunciator_ = new Annunciator(*alarmFeed_, new ToneOutput(ToneOutput::Choice::systemDefault, this), this);
    connect(annunciator_, &Annunciator::soundingChanged, silence_, &QWidget::setVisible);
    connect(silence_, &QPushButton::clicked, annunciator_, &Annunciator::silence);
    auto* silenceKey = new QShortcut(QKeySequence(kSilenceKey), this);
    // Window context: F8 works wherever the focus is in this window, even inside the navigation
    // panel.
    silenceKey->setContext(Qt::WindowShortcut);
    connect(silenceKey, &QShortcut::activated, annunciator_, &Annunciator::silence);
}

void EngineShell::addAlarmScreens(QHBoxLayout* headerRow, std::function<QCoro::Task<bool>()> gate)
{
    banner_ = new AlarmBanner(*alarmFeed_);
    connect(banner_, &AlarmBanner::clicked, this, &EngineShell::showAlarms);
    headerRow->addSpacing(16);
    // Stretch 1 lets the banner take the header width left over by the mark and the version.
    headerRow->addWidget(banner_, 1);
    headerRow->addSpacing(12);
    alarmScreen_ = new AlarmScreen(*alarmFeed_, std::move(gate));
    // Hidden until showAlarms; showContent switches it against the page afterwards.
    alarmScreen_->hide();
    connect(alarmScreen_, &AlarmScreen::pageRequested, this, &EngineShell::openAlarmPage);
}

bool EngineShell::alarmsOffered() const
{
    // Offered only when the feed is available and defines at least one alarm; this decides the
    // banner, the list and the alarms destination.
    return alarmFeed_ && alarmFeed_->available() && alarmFeed_->defined() > 0;
}

void EngineShell::showAlarms()
{
    if (!alarmsOffered())
        return;
    alarmsShown_ = true;
    rebuild();
    // Called after rebuild, so the list is already visible when it takes the focus.
    alarmScreen_->list()->setFocus(Qt::OtherFocusReason);
}

void EngineShell::openAlarmPage(const std::string& pageId)
{
    const auto ids = pageIds();
    // A page outside the current role's list is ignored, which keeps the selection always within
    // pageIds.
    if (std::find(ids.begin(), ids.end(), pageId) == ids.end())
        return;
    selected_ = pageId;
    alarmsShown_ = false;
    rebuild();
}

const json::object* EngineShell::body() const
{
    if (engine_)
        return engine_->package() ? &engine_->package()->scenario() : nullptr;
    return view_->scenario();
}

NodeRole EngineShell::role() const
{
    return engine_ ? engine_->role() : view_->role();
}

bool EngineShell::authenticated() const
{
    return engine_ ? engine_->authenticated() : view_->authenticated();
}

std::vector<std::string> EngineShell::pageIds() const
{
    std::vector<std::string> ids;
    const json::object* scenario = body();
    // No pages are listed while nobody is logged in, which also empties the navigation and the
    // page.
    if (!scenario || !authenticated())
        return ids;
    const json::value* roles = scenario->if_contains("roles");
    // Reads roles.<role name>.pageIds; a missing or non-object level at any step yields an empty
    // list, and non-string items are skipped.
    const json::value* section = roles && roles->is_object() ? roles->as_object().if_contains(nodeRoleName(role())) : nullptr;
    const json::value* listed = section && section->is_object() ? section->as_object().if_contains("pageIds") : nullptr;
    if (!listed || !listed->is_array())
        return ids;
    for (const json::value& item : listed->as_array())
        if (item.is_string())
            ids.emplace_back(item.as_string());
    return ids;
}

QString EngineShell::pageTitle(const std::string& pageId) const
{
    const json::object* scenario = body();
    const json::value* pages = scenario ? scenario->if_contains("pages") : nullptr;
    const json::value* page = pages && pages->is_object() ? pages->as_object().if_contains(pageId) : nullptr;
    const json::value* title = page && page->is_object() ? page->as_object().if_contains("title") : nullptr;
    // A page with no title shows its id; a title that is not a string is shown in its text form.
    if (!title)
        return QString::fromStdString(pageId);
    return QString::fromStdString(title->is_string() ? std::string(title->as_string()) : textForm(*title));
}

QString EngineShell::noticeText() const
{
    return notice_->isVisible() ? notice_->text() : QString();
}

void EngineShell::changed()
{
    const bool now = authenticated();
    // True only on the step from logged in to logged out, not on every change while logged out.
    const bool loggedOut = seenAuthenticated_ && !now;
    seenAuthenticated_ = now;
    // A new scenario, role or login: the alarms may be others altogether.
    if (alarmFeed_)
        alarmFeed_->definitionsReplaced();
    repairSelection();
    rebuild();
    if (loggedOut)
        closeDialogsAfterNextFrame();
}

void EngineShell::repairSelection()
{
    const auto ids = pageIds();
    const auto listed = [&](const std::optional<std::string>& id) {
        return id && std::find(ids.begin(), ids.end(), *id) != ids.end();
    };
    // Order of preference: the current page, the page the window was opened on, then the first
    // listed; nothing when the list is empty.
    if (listed(selected_))
        return;
    if (ids.empty())
        selected_.reset();
    else if (listed(initialPage_))
        selected_ = initialPage_;
    else
        selected_ = ids.front();
}

int EngineShell::selectedIndex(size_t destinations) const
{
    const auto ids = pageIds();
    // The alarms destination sits right after the pages, so its index is the page count: with 3
    // pages it is 3.
    if (alarmsShown_)
        return static_cast<int>(ids.size());
    if (selected_) {
        const auto found = std::find(ids.begin(), ids.end(), *selected_);
        if (found != ids.end())
            return static_cast<int>(found - ids.begin());
    }
    // With no page selected the last destination is marked: administration, or the way back to the
    // main window. With no destinations at all this is −1.
    return static_cast<int>(destinations) - 1;
}

void EngineShell::rebuild()
{
    const auto ids = pageIds();
    std::vector<NavigationDestination> destinations;
    // Destinations are built in a fixed order: pages, then alarms, then administration or the
    // main-window entry; select relies on that order.
    for (const std::string& id : ids)
        destinations.push_back({dashboardIcon(), pageTitle(id)});
    const bool alarms = alarmsOffered();
    // Leaving the alarm list when alarms stop being offered, before showContent reads the flag.
    if (!alarms)
        alarmsShown_ = false;
    if (banner_)
        banner_->setVisible(alarms);
    if (alarms)
        destinations.push_back({alarmsIcon(), kAlarms});
    if (engine_)
        destinations.push_back({administrationIcon(), kAdministration});
    // A view's way back to the main window, which may be hidden behind it.
    else if (!ids.empty())
        destinations.push_back({mainWindowIcon(), kOpenMainWindow});

    // Runs before the navigation changes, so the content host already holds the right page when it
    // is wrapped or unwrapped.
    showContent();

    const int index = selectedIndex(destinations.size());
    if (destinations.empty()) {
        // The content host is a child of the navigation, so it is taken back into this layout
        // before the navigation is deleted, or it would go with it.
        if (navigation_) {
            layout_->removeWidget(navigation_);
            contentHost_->setParent(this);
            layout_->addWidget(contentHost_, 1);
            contentHost_->show();
            navigation_->hide();
            navigation_->deleteLater();
            navigation_ = nullptr;
        }
    } else if (!navigation_) {
        // The navigation makes the content host its own child; it is removed from this layout
        // first so it sits in only one place.
        layout_->removeWidget(contentHost_);
        navigation_ = new AutoHideNavigation(contentHost_, std::move(destinations), index,
                                             [this](int chosen) { select(chosen); }, kHideDelay);
        layout_->addWidget(navigation_, 1);
    } else {
        // An existing navigation only gets new destinations, which keeps its visibility, keyboard
        // mode and hide timer across rebuilds.
        navigation_->setDestinations(std::move(destinations), index);
    }
    // The notice floats over the content and is raised again after the navigation may have been
    // added above it.
    notice_->raise();
    emit rebuilt();
}

void EngineShell::select(int index)
{
    const auto ids = pageIds();
    if (index >= 0 && static_cast<size_t>(index) < ids.size()) {
        selected_ = ids[static_cast<size_t>(index)];
        alarmsShown_ = false;
        rebuild();
        return;
    }
    // The index right after the pages means alarms, but only while they are offered; otherwise the
    // same index falls through to the last entry.
    if (alarmsOffered() && static_cast<size_t>(index) == ids.size()) {
        showAlarms();
        return;
    }
    if (view_) {
        // The page stays selected; only the main window comes forward.
        rebuild();
        emit ownerWindowRequested();
        return;
    }
    // In the main window every remaining index opens administration.
    administration();
}

std::optional<ScenarioPageKey> EngineShell::pageKey() const
{
    const auto ids = pageIds();
    if (!selected_ || std::find(ids.begin(), ids.end(), *selected_) == ids.end())
        return std::nullopt;
    // The key includes the role and the data revision, so a new revision builds a new page even
    // for the same id; the manifest fields stay empty when missing.
    ScenarioPageKey key{*selected_, {}, {}, {}, role(), engine_ ? engine_->dataRevision() : view_->dataRevision()};
    // body() is not null here: a listed page implies a loaded scenario.
    const json::value* manifest = body()->if_contains("manifest");
    if (manifest && manifest->is_object()) {
        const json::object& fields = manifest->as_object();
        const auto field = [&](std::string_view name) {
            const json::value* value = fields.if_contains(name);
            return value && value->is_string() ? std::string(value->as_string()) : std::string();
        };
        key.companyId = field("companyId");
        key.scenarioId = field("scenarioId");
        key.version = field("version");
    }
    return key;
}

void EngineShell::showContent()
{
    if (alarmScreen_) {
        // While the alarm list shows, the page is only hidden, not rebuilt, so returning to it
        // keeps its state.
        alarmScreen_->setVisible(alarmsShown_);
        if (page_)
            page_->setVisible(!alarmsShown_);
        if (alarmsShown_)
            return;
    }
    const std::optional<ScenarioPageKey> key = pageKey();
    // An unchanged key reuses the page; only a new key, or no page, builds another.
    if (key && page_ && pageKey_ == key)
        return;
    if (page_) {
        // The page may be in the middle of handling the event that led here.
        page_->hide();
        page_->deleteLater();
        page_ = nullptr;
    }
    pageKey_ = key;
    // With no page to show, a signed-out view gets the sign-in prompt and every other case an
    // empty widget.
    page_ = key ? buildPage(*key) : (view_ && !authenticated() ? buildSignInPrompt() : new QWidget);
    contentHost_->layout()->addWidget(page_);
}

QWidget* EngineShell::buildPage(const ScenarioPageKey& key)
{
    const std::string& pageId = key.pageId;
    const json::object& scenario = *body();
    json::object definition;
    // A missing page definition or asset table becomes an empty object, so the page is still
    // built.
    if (const json::value* pages = scenario.if_contains("pages"); pages && pages->is_object())
        if (const json::value* page = pages->as_object().if_contains(pageId); page && page->is_object())
            definition = page->as_object();
    json::object assets;
    if (const json::value* declared = scenario.if_contains("assets"); declared && declared->is_object())
        assets = declared->as_object();
    if (Engine* engine = engine_)
        return new ScenarioPage(key, std::move(definition), std::move(assets), engine->tags(), engine, engine,
                                [engine](int64_t nowMs) { return engine->variableValues(nowMs); }, engine->clock());
    EngineView* view = view_;
    return new ScenarioPage(key, std::move(definition), std::move(assets), view->tags(), view, view,
                            [view](int64_t nowMs) { return view->variableValues(nowMs); }, view->clock());
}

QWidget* EngineShell::buildSignInPrompt()
{
    auto* prompt = new QWidget;
    auto* column = new QVBoxLayout(prompt);
    column->addStretch();
    auto* text = new QLabel(QStringLiteral("Выполните вход в главном окне приложения"));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    auto* open = new QPushButton(kOpenMainWindow);
    open->setFlat(true);
    connect(open, &QPushButton::clicked, this, &EngineShell::ownerWindowRequested);
    column->addWidget(open, 0, Qt::AlignHCenter);
    column->addStretch();
    return prompt;
}

void EngineShell::closeDialogsAfterNextFrame()
{
    // Zero delay runs after the current event, so a dialog whose own handler caused the logout is
    // not rejected inside that handler.
    QTimer::singleShot(0, this, [this] {
        for (QDialog* dialog : window()->findChildren<QDialog*>())
            if (dialog->isVisible())
                dialog->reject();
    });
}

void EngineShell::showNotice(const QString& text)
{
    notice_->setText(text);
    notice_->adjustSize();
    // Centred horizontally, 80 px above the bottom edge of the shell.
    notice_->move((width() - notice_->width()) / 2, height() - notice_->height() - 80);
    notice_->show();
    notice_->raise();
    // A newer notice with other text is not hidden by an older timer; the same text shown twice is
    // hidden by the first timer.
    QTimer::singleShot(kNoticeMs, notice_, [notice = notice_, text] {
        if (notice->text() == text)
            notice->hide();
    });
}

void EngineShell::showImportFailure(const QString& text)
{
    // Failure texts may quote what a file contained; the dialog never reads them as markup.
    auto* box = new MessageDialog(kNotApplied, text, window());
    // Deleted on close, so the shell keeps no pointer to it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("importFailure"));
    box->addAction(QStringLiteral("Закрыть"), MessageDialog::Answer::Reject, MessageDialog::Look::Emphasised);
    present(box);
}

QPointer<QWidget> EngineShell::focusInWindow() const
{
    QWidget* focused = QApplication::focusWidget();
    // Only focus in this window counts; focus in another window is not a place to return to.
    return focused && focused->window() == window() ? focused : nullptr;
}

void EngineShell::present(QDialog* dialog)
{
    const QPointer<QWidget> opener = focusInWindow();
    // The focus goes back when the dialog finishes, whatever its answer.
    connect(dialog, &QDialog::finished, this, [this, opener] { returnFocus(opener); });
    // open() shows the dialog window-modal and returns at once.
    dialog->open();
}

void EngineShell::returnFocus(const QPointer<QWidget>& opener)
{
    // The next dialog of a flow may already be up; it hands the focus back in its turn.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible())
        return;
    // A hidden shell does not take the focus, so a window closing meanwhile is not brought
    // forward.
    if (!isVisible())
        return;
    window()->activateWindow();
    // The opener is used only while it still exists, shows and accepts input; otherwise the
    // navigation, or the shell itself.
    QWidget* target = opener && opener->isVisible() && opener->isEnabled() ? opener.data() : nullptr;
    if (!target)
        target = navigation_ ? static_cast<QWidget*>(navigation_) : this;
    target->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<void> EngineShell::importScenario()
{
    QPointer<EngineShell> self(this);
    const QPointer<QWidget> opener = focusInWindow();
    try {
        std::optional<PickedFile> file
            = co_await filePicker_->pickFile(window(), QStringLiteral("Загрузить сценарий из файла").toStdString());
        // The picker dialog is awaited, and the shell may have been deleted meanwhile; every later
        // await is followed by the same check.
        if (!self)
            co_return;
        // Cancelling the picker is not a failure: no dialog, only the focus goes back.
        if (!file) {
            returnFocus(opener);
            co_return;
        }
        // A negative size is rejected like an oversized one, before any byte is read.
        if (file->size < 0 || file->size > kScenarioFileLimit)
            throw FormatError(kTooLarge.toStdString());
        // Reading a file of many megabytes must not hold up the window.
        std::string bytes = co_await QtConcurrent::run(file->readAll);
        // The file may have grown since its size was asked.
        if (bytes.size() > static_cast<size_t>(kScenarioFileLimit))
            throw FormatError(kTooLarge.toStdString());
        if (!self)
            co_return;
        ScenarioPackage package = co_await ScenarioPackage::open(std::move(bytes), engine_->clock());
        if (!self)
            co_return;
        // Any failure up to and through the offer, whether from reading, size or opening, ends in
        // the import failure dialog with an explained text.
        co_await offerScenario(std::make_shared<const ScenarioPackage>(std::move(package)));
    } catch (const std::exception& error) {
        if (self)
            showImportFailure(explainedFailure(error.what()));
    }
}

QCoro::Task<void> EngineShell::offerScenario(std::shared_ptr<const ScenarioPackage> package, ScenarioOrigin origin)
{
    QPointer<EngineShell> self(this);
    // Only a main window with an engine applies scenarios; an empty package does nothing.
    if (!engine_ || !package)
        co_return;
    const json::object& manifest = package->manifest();
    const json::value* name = manifest.if_contains("name");
    const NodeRole current = role();
    const QStringList lines{
        QStringLiteral("Компания: ") + QString::fromStdString(package->companyId()),
        QStringLiteral("Версия: ") + QString::fromStdString(package->version()),
        QStringLiteral("Роль: ") + roleText(current),
        QStringLiteral("Страниц: ") + QString::number(package->pages(current).size()),
        QString(),
        QStringLiteral("Подпись и целостность проверены. Загрузка сценария не предоставляет доступ к станции."),
    };

    // A manifest name that is not a string leaves the dialog untitled.
    const QString title = name && name->is_string() ? QString::fromUtf8(name->as_string().c_str()) : QString();
    QPointer<MessageDialog> box = new MessageDialog(title, lines.join(QLatin1Char('\n')), window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("scenarioConfirmation"));
    box->addAction(QStringLiteral("Отмена"), MessageDialog::Answer::Reject);
    box->addAction(QStringLiteral("Применить"), MessageDialog::Answer::Accept, MessageDialog::Look::Emphasised);
    const QPointer<QWidget> opener = focusInWindow();
    // Awaiting the answer; closing the dialog counts as not accepted.
    const int answer = co_await dialogResult(box);
    if (self)
        returnFocus(opener);
    if (!self || answer != QDialog::Accepted)
        co_return;

    co_await engine_->apply(std::move(package), origin);
    if (!self)
        co_return;
    const auto ids = pageIds();
    // After a new scenario the first page of the new list is selected, or nothing when it lists
    // none.
    selected_ = ids.empty() ? std::nullopt : std::optional<std::string>(ids.front());
    rebuild();
}

namespace {

// The chosen version, downloaded, or nothing when the operator closed the
// dialog. The result is read before the dialog is released.
QCoro::Task<std::optional<CatalogSelection>> chooseCatalogVersion(CatalogClient& client, QWidget* window)
{
    QPointer<CatalogDialog> dialog = new CatalogDialog(client, window);
    // The dialog may be destroyed during the wait; the QPointer then reads null and the result is
    // no selection.
    co_await dialogResult(dialog);
    std::optional<CatalogSelection> selection;
    if (dialog) {
        selection = dialog->selection();
        dialog->deleteLater();
    }
    co_return selection;
}

void requireChosenVersion(const ScenarioPackage& package, const CatalogSelection& selection)
{
    const json::value* scenarioId = package.manifest().if_contains("scenarioId");
    // Company, scenario id and version must all match the chosen entry; a missing or non-string
    // scenario id never matches.
    const bool matches = package.companyId() == selection.companyId && scenarioId && scenarioId->is_string()
        && scenarioId->get_string() == selection.scenarioId && package.version() == selection.version;
    if (!matches)
        throw FormatError(kNotTheChosenVersion);
}

} // namespace

QCoro::Task<void> EngineShell::loadCatalog()
{
    if (!engine_)
        co_return;
    QPointer<EngineShell> self(this);
    // The client lives only for this call and is closed at its end, after success, cancellation or
    // failure alike.
    CatalogClient client(std::make_unique<HttpsClient>(), engine_->preferences(), engine_->clock());
    try {
        QCoro::Task<std::optional<CatalogSelection>> choosing = chooseCatalogVersion(client, window());
        std::optional<CatalogSelection> selection = co_await std::move(choosing);
        // Nothing is opened when the operator closed the dialog or the shell is gone.
        if (selection && self) {
            QCoro::Task<ScenarioPackage> opening = ScenarioPackage::open(std::move(selection->bytes), engine_->clock());
            ScenarioPackage package = co_await std::move(opening);
            requireChosenVersion(package, *selection);
            if (self) {
                QCoro::Task<void> offering
                    = offerScenario(std::make_shared<const ScenarioPackage>(std::move(package)), ScenarioOrigin::catalogue);
                co_await std::move(offering);
            }
        }
    } catch (const std::exception&) {
        // Any failure in choosing, opening, checking or applying ends in one short notice that
        // nothing was changed.
        if (self)
            showNotice(kCatalogNotApplied);
    }
    client.close();
}

bool EngineShell::windowsAvailable() const
{
    // False in a window without a session and while the registry lists no windows.
    return session_ && !session_->registry().windows().empty();
}

void EngineShell::administration()
{
    if (!engine_)
        return;
    // The window-management choice is offered only while logged in and at least one window is
    // registered.
    auto* dialog = new AdministrationDialog(authenticated(), authenticated() && windowsAvailable(), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> guard(dialog);
    // Each choice accepts the dialog first, so it is closed before the next flow opens its own.
    connect(dialog, &AdministrationDialog::settingsChosen, this, [this, dialog] {
        dialog->accept();
        runDetached(settings(), "EngineShell::settings");
    });
    connect(dialog, &AdministrationDialog::connectionsChosen, this, [this, dialog] {
        dialog->accept();
        connections();
    });
    connect(dialog, &AdministrationDialog::historianChosen, this, [this, dialog] {
        dialog->accept();
        historianSettings();
    });
    // Logout leaves the dialog open while it runs; the guard closes it afterwards if it still
    // exists.
    connect(dialog, &AdministrationDialog::logoutChosen, this, [this, guard] { runDetached(logout(guard), "EngineShell::logout"); });
    connect(dialog, &AdministrationDialog::windowsChosen, this, [this, dialog] {
        dialog->accept();
        runDetached(windows(), "EngineShell::windows");
    });
    present(dialog);
}

void EngineShell::connections()
{
    if (!engine_ || !authenticated())
        return;
    auto* dialog = new ConnectionsDialog(*engine_, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    present(dialog);
}

void EngineShell::historianSettings()
{
    if (!engine_ || !authenticated())
        return;
    auto* dialog = new HistorianDialog(engine_->preferences(), engine_->historian(), window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    present(dialog);
}

QCoro::Task<void> EngineShell::windows()
{
    if (!session_)
        co_return;
    auto* dialog = new WindowsDialog(*session_, [this](const std::string& pageId) { return pageTitle(pageId); }, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    co_await dialogResult(dialog);
}

QCoro::Task<void> EngineShell::logout(QPointer<QWidget> dialog)
{
    QPointer<EngineShell> self(this);
    try {
        // Access is fetched asynchronously; a failure there or in logout becomes a notice.
        const auto access = co_await engine_->access();
        access->logout();
    } catch (const std::exception& error) {
        if (self)
            showNotice(errorText(error));
    }
    // Closed after success and failure alike.
    if (dialog)
        dialog->close();
}

QCoro::Task<void> EngineShell::settings()
{
    // A second request while a settings flow runs is ignored; the flag is cleared only at the end
    // of this coroutine.
    if (settingsBusy_ || !engine_)
        co_return;
    settingsBusy_ = true;
    QPointer<EngineShell> self(this);
    const QPointer<QWidget> opener = focusInWindow();
    try {
        // The gate shows the access dialog only while nobody is logged in; a
        // forgotten password leads to recovery through the master.
        std::shared_ptr<DeviceAccess> access = co_await engine_->access();
        if (!self)
            co_return;
        // The recovery callback holds the shell by QPointer and the access by shared pointer, so
        // it does nothing once the shell is gone.
        AccessDialog::RecoveryCallback recover = [self, access](PasswordKind kind) -> QCoro::Task<void> {
            if (!self)
                co_return;
            QCoro::Task<void> recovering = self->recoverPassword(access, kind);
            co_await std::move(recovering);
        };
        // The settings dialog opens only after access is granted.
        const bool granted = co_await ensureFirstAccess(window(), access, std::move(recover));
        if (granted && self)
            co_await settingsContent();
    } catch (const std::exception& error) {
        // The cause goes to the log; the operator reads it too where it was
        // written for an operator (a damaged access file, a full disk).
        qWarning("Protected settings not opened: %s", error.what());
        // The notice adds the reason only when failureText finds one; otherwise the plain failure
        // text is shown.
        const QString reason = dialog::failureText(std::current_exception(), QString());
        if (self)
            showNotice(reason.isEmpty() ? kSettingsFailed : kSettingsFailed + QStringLiteral(". ") + reason);
    }
    // Neither the flag nor the focus is touched on a deleted shell.
    if (!self)
        co_return;
    settingsBusy_ = false;
    returnFocus(opener);
}

QCoro::Task<void> EngineShell::recoverPassword(std::shared_ptr<DeviceAccess> access, PasswordKind kind)
{
    QPointer<EngineShell> self(this);
    Engine* engine = engine_;
    std::shared_ptr<DeviceControlSession> session;
    try {
        session = co_await engine->control();
    } catch (const std::exception& error) {
        if (self)
            showNotice(errorText(error));
        co_return;
    }
    // A hidden shell stops here, after the control session is obtained, so no recovery dialog
    // opens over a closed window.
    if (!self || !isVisible())
        co_return;
    // The engine is captured by raw pointer for the recovery step that suspends it.
    DeviceAccess::SuspendCallback suspend = [engine] { return engine->suspendForRecovery(); };
    QCoro::Task<void> recovering =
        recoverDevicePassword(window(), std::move(access), std::move(session), kind, std::move(suspend));
    co_await std::move(recovering);
}

QCoro::Task<void> EngineShell::recoverSecondPassword()
{
    if (!engine_)
        co_return;
    QPointer<EngineShell> self(this);
    std::shared_ptr<DeviceAccess> access;
    try {
        access = co_await engine_->access();
    } catch (const std::exception& error) {
        if (self)
            showNotice(errorText(error));
        co_return;
    }
    if (!self)
        co_return;
    // The second-password path fetches access itself, then shares the recovery flow used by
    // settings.
    QCoro::Task<void> recovering = recoverPassword(std::move(access), PasswordKind::second);
    co_await std::move(recovering);
}

QCoro::Task<void> EngineShell::settingsContent()
{
    QPointer<EngineShell> self(this);
    QPointer<SettingsDialog> dialog = new SettingsDialog(*engine_, window(), filePicker_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Each choice starts a detached coroutine, so the settings dialog stays open and responsive
    // while it runs.
    connect(dialog, &SettingsDialog::importChosen, this, [this] { runDetached(importScenario(), "EngineShell::importScenario"); });
    connect(dialog, &SettingsDialog::catalogChosen, this, [this] { runDetached(loadCatalog(), "EngineShell::loadCatalog"); });
    connect(dialog, &SettingsDialog::secondPasswordForgotten, this, [this] { runDetached(recoverSecondPassword(), "EngineShell::recoverSecondPassword"); });
    // Returns when the settings dialog finishes; the dialog deletes itself on close.
    co_await dialogResult(dialog);
}

} // namespace korvela
