/*
 * Shows the window and display dialog: a list with one row per scenario window, rebuilt whole
 * whenever the window registry changes. Each row's buttons start detached coroutines on the
 * WindowSession or WindowRegistry. Failures come back as a short notice under the list that hides
 * itself after kNoticeMs. The button lambdas capture the session or registry rather than the
 * dialog, and the coroutines check a QPointer before touching the dialog, since it may close while
 * an operation runs.
 */
#include "ui/dialogs/windows_dialog.h"

#include "core/detached_task.h"
#include "platform/dialog_frame.h"
#include "runtime/windows/window_session.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace korvela {
namespace {

// How long a notice stays visible, in milliseconds.
constexpr int kNoticeMs = 4000;

// A wrapped plain-text label in the amber warning colour, used for the system-placement note and
// the session's notice.
QLabel* noteLabel(const QString& text, const char* name)
{
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: #FFC107;"));
    return label;
}

QPushButton* button(const QString& text, const char* name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

// Maps the three known target keys to display names; any other target is shown as its raw key.
QString targetText(const std::string& target)
{
    if (target == "primary")
        return QStringLiteral("Основной экран");
    if (target == "additional1")
        return QStringLiteral("Дополнительный экран 1");
    if (target == "additional2")
        return QStringLiteral("Дополнительный экран 2");
    return QString::fromStdString(target);
}

} // namespace

WindowsDialog::WindowsDialog(WindowSession& session, PageTitle pageTitle, QWidget* parent)
    : QDialog(parent, kDialogWindowFlags), session_(session), pageTitle_(std::move(pageTitle)), rows_(nullptr), notice_(new QLabel)
{
    setObjectName(QStringLiteral("windows"));
    setWindowTitle(QStringLiteral("Окна и экраны"));
    setModal(true);
    auto* column = new QVBoxLayout(this);
    auto* content = new QWidget;
    // At least the usual width; longer texts widen the dialog, up to the screen.
    content->setMinimumWidth(kContentWidth);
    // rows_ is the layout that receives each rebuilt list widget.
    rows_ = new QVBoxLayout(content);
    rows_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(content);

    notice_->setObjectName(QStringLiteral("windowsNotice"));
    notice_->setTextFormat(Qt::PlainText);
    notice_->setWordWrap(true);
    notice_->setStyleSheet(QStringLiteral("background: #23394B; color: #FFFFFF; border-radius: 8px; padding: 10px 16px;"));
    // Stays hidden until showNotice gives it text.
    notice_->hide();
    column->addWidget(notice_);

    auto* actions = new QDialogButtonBox;
    actions->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("close"));
    connect(actions, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(actions);

    connect(&session_.registry(), &WindowRegistry::changed, this, &WindowsDialog::rebuild);
    // Built once here; after that, every registry change rebuilds it.
    rebuild();
}

QString WindowsDialog::noticeText() const
{
    // Empty when no notice is showing, whether none was shown yet or its timer has hidden it.
    return notice_->isVisible() ? notice_->text() : QString();
}

void WindowsDialog::showNotice(const QString& text)
{
    notice_->setText(text);
    notice_->show();
    // The timer is tied to notice_, so it is dropped with the label. It hides the notice only if
    // the text is unchanged, so an older timer leaves a newer notice alone. For example, with
    // notice A at 0 s and B at 3 s, A's timer at 4 s finds B and leaves it, and B's timer hides it
    // at 7 s.
    QTimer::singleShot(kNoticeMs, notice_, [notice = notice_, text] {
        if (notice->text() == text)
            notice->hide();
    });
}

void WindowsDialog::rebuild()
{
    if (list_) {
        // The list may be rebuilt from a click on one of its own buttons.
        list_->hide();
        // Deletion is deferred so that a click handler running in the old list can return first;
        // hide() takes the old list off screen at once.
        list_->deleteLater();
    }
    list_ = new QWidget;
    auto* column = new QVBoxLayout(list_);
    column->setContentsMargins(0, 0, 0, 0);
    // Without positioning support this note explains that the desktop places windows, and each
    // row's move and restore buttons are disabled.
    if (!session_.canPositionWindows())
        column->addWidget(noteLabel(kSystemPlacement, "systemPlacement"));
    if (!session_.notice().empty())
        column->addWidget(noteLabel(QString::fromStdString(session_.notice()), "sessionNotice"));
    // One row per window, in the registry's order.
    for (const ScenarioWindow& window : session_.registry().windows())
        column->addWidget(row(window.key));
    rows_->addWidget(list_);
    list_->show();
    fitToContent();
}

void WindowsDialog::fitToContent()
{
    // A row that gained buttons may need more room; the screen is the limit.
    layout()->activate();
    // expandedTo keeps the dialog from shrinking below its current size, and boundedTo caps it at
    // the screen's available area; with no screen the wanted size is used. For example, a wanted
    // 700x900 on an 1920x800 area becomes 700x800.
    const QSize wanted = sizeHint().expandedTo(size());
    const QScreen* screen = this->screen();
    const QSize limit = screen ? screen->availableGeometry().size() : wanted;
    resize(wanted.boundedTo(limit));
}

QWidget* WindowsDialog::row(const std::string& key)
{
    WindowRegistry& registry = session_.registry();
    const ScenarioWindow& window = *registry.window(key);
    const bool canPosition = session_.canPositionWindows();
    // A window counts as open when the registry has a host for it; only open windows get the
    // full-screen and restore buttons.
    const bool open = registry.host(key) != nullptr;

    auto* entry = new QWidget;
    entry->setObjectName(QString::fromStdString("window:" + key));
    auto* layout = new QVBoxLayout(entry);
    layout->setContentsMargins(0, 6, 0, 6);
    auto* title = new QLabel(pageTitle_(window.pageId));
    title->setObjectName(QStringLiteral("title"));
    title->setTextFormat(Qt::PlainText);
    layout->addWidget(title);
    QString displayName;
    // When the display target cannot be resolved, the exception's message stands where the display
    // name would be.
    try {
        displayName = QString::fromStdString(registry.layout().resolve(window.displayTarget).name);
    } catch (const std::exception& error) {
        displayName = QString::fromUtf8(error.what());
    }
    auto* subtitle = new QLabel(targetText(window.displayTarget) + QStringLiteral(" → ") + displayName);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setStyleSheet(QStringLiteral("color: #91A6B7;"));
    layout->addWidget(subtitle);

    // Two short rows rather than one long one: every text fits whole.
    auto* placing = new QHBoxLayout;
    // A push button with a menu: framed like its neighbours, its arrow clear of the text.
    QPushButton* move = button(QStringLiteral("Перенести на экран"), "moveToDisplay");
    move->setEnabled(canPosition);
    // The menu lists each display of the layout; choosing one maps this window's display target to
    // that display's id.
    auto* displays = new QMenu(move);
    for (const RuntimeDisplay& display : registry.layout().displays()) {
        QAction* choice = displays->addAction(QString::fromStdString(display.name));
        connect(choice, &QAction::triggered, this, [this, target = window.displayTarget, id = display.id] {
            // The inner lambda holds the session pointer, not the dialog, so the operation does
            // not depend on the dialog.
            WindowSession* session = &session_;
            runDetached(windowAction([session, target, id] { return session->mapDisplay(target, id); }), "WindowsDialog::windowAction");
        });
    }
    move->setMenu(displays);
    placing->addWidget(move);

    QPushButton* openButton = button(QStringLiteral("Открыть окно"), "openWindow");
    // openWindow takes the key by value, so the coroutine keeps its own copy.
    connect(openButton, &QPushButton::clicked, this, [this, key] { runDetached(openWindow(key), "WindowsDialog::openWindow"); });
    placing->addWidget(openButton);
    placing->addStretch();
    layout->addLayout(placing);

    if (open) {
        auto* presenting = new QHBoxLayout;
        // A window missing from the full-screen map counts as not full screen.
        const auto flag = registry.fullscreen().find(key);
        const bool fullscreen = flag != registry.fullscreen().end() && flag->second;
        // The text says what pressing does, so the state is never a guess.
        QPushButton* toggle = button(fullscreen ? QStringLiteral("Выйти из полноэкранного режима")
                                                : QStringLiteral("Перейти в полноэкранный режим"),
                                     "fullscreen");
        // The dynamic "leaves" property exposes whether pressing leaves full screen.
        toggle->setProperty("leaves", fullscreen);
        // The captured state is the one at build time; the next registry change rebuilds the row
        // with the new state.
        connect(toggle, &QPushButton::clicked, this, [this, key, fullscreen] {
            WindowRegistry* target = &session_.registry();
            runDetached(windowAction([target, key, fullscreen] { return target->setFullscreen(key, !fullscreen); }), "WindowsDialog::windowAction");
        });
        presenting->addWidget(toggle);

        QPushButton* restore = button(QStringLiteral("Вернуть на основной экран"), "restore");
        restore->setEnabled(canPosition);
        connect(restore, &QPushButton::clicked, this, [this, key] {
            WindowSession* session = &session_;
            runDetached(windowAction([session, key] { return session->restoreWindow(key); }), "WindowsDialog::windowAction");
        });
        presenting->addWidget(restore);
        presenting->addStretch();
        layout->addLayout(presenting);
    }
    return entry;
}

QCoro::Task<void> WindowsDialog::openWindow(std::string key)
{
    QPointer<WindowsDialog> self(this);
    QString failure;
    try {
        const bool opened = co_await session_.openWindow(key);
        // Said aloud: a button that silently does nothing looks broken.
        if (!opened)
            failure = kOpenFailed + QStringLiteral("система не поддерживает дополнительные окна");
    } catch (const std::exception& error) {
        failure = kOpenFailed + QString::fromUtf8(error.what());
    }
    // The notice appears only if the dialog still exists and the open failed; on success nothing
    // is shown here.
    if (self && !failure.isEmpty())
        showNotice(failure);
}

QCoro::Task<void> WindowsDialog::windowAction(std::function<QCoro::Task<void>()> operation)
{
    QPointer<WindowsDialog> self(this);
    bool failed = false;
    try {
        co_await operation();
    } catch (const std::exception&) {
        // The exception's message is dropped; each failure shows the same kActionFailed text.
        failed = true;
    }
    if (self && failed)
        showNotice(kActionFailed);
}

} // namespace korvela
