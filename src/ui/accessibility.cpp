/*
 * Supplies accessibility interfaces for the station's own widget classes through a factory that Qt
 * consults by class name, and sends change events so screen readers read widget text again.
 * Painted texts, metric boxes and alert labels answer the Name, and for metrics also the
 * Description, from the widget's current text at the moment of the query. Pressable buttons report
 * their checked and pressed state and offer a press action. installAccessibleInterfaces registers
 * the factory once, and the announce functions send nothing until assistive technology is active.
 */
#include "ui/accessibility.h"

#include "ui/alert_label.h"
#include "ui/page_boxes.h"
#include "ui/page_widgets.h"
#include "ui/pressable_button.h"

#include <QAccessibleWidget>

namespace korvela {

namespace {

// Painted texts have no text of their own for the toolkit: read it live,
// so nothing is copied while nobody listens.
class PageTextInterface final : public QAccessibleWidget {
public:
    explicit PageTextInterface(PageText* text) : QAccessibleWidget(text, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override
    {
        // Only the Name comes from PageText; every other kind falls back to the default widget
        // behaviour.
        if (kind == QAccessible::Name)
            return static_cast<const PageText*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
};

class MetricInterface final : public QAccessibleWidget {
public:
    explicit MetricInterface(PageMetricBox* box) : QAccessibleWidget(box, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override
    {
        const auto* box = static_cast<const PageMetricBox*>(widget());
        if (kind == QAccessible::Name)
            return box->spokenText();
        // The spoken note goes out as the Description, so it is reported apart from the name.
        if (kind == QAccessible::Description)
            return box->spokenNote();
        return QAccessibleWidget::text(kind);
    }

    // One text: its parts are not offered a second time.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

class AlertInterface final : public QAccessibleWidget {
public:
    explicit AlertInterface(AlertLabel* label) : QAccessibleWidget(label, QAccessible::AlertMessage) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return static_cast<const AlertLabel*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
};

class PressableButtonInterface final : public QAccessibleWidget {
public:
    explicit PressableButtonInterface(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::PushButton) {}

    QString text(QAccessible::Text kind) const override
    {
        // An accessible name set on the button wins; otherwise the visible text is used with each
        // '&' removed, since '&' in a button label marks the mnemonic. For example, "&Open" is
        // reported as "Open".
        if (kind == QAccessible::Name && button()->accessibleName().isEmpty())
            return QString(button()->text()).remove(QLatin1Char('&'));
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        // Starts from the base state and overwrites three flags from the button itself, so a
        // toggled tool button reads as checked.
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = button()->isCheckable();
        state.checked = button()->isChecked();
        state.pressed = button()->isDown();
        return state;
    }

    // The press action comes first, ahead of whatever actions the base class lists.
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString& name) override
    {
        if (name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        // A press on a disabled button is ignored, as a mouse click would be.
        if (button()->isEnabled())
            button()->click();
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// Qt calls this factory with the class names of an object's meta-object chain; returning nullptr
// leaves the object to other factories or the default. The names must match fully qualified class
// names including the namespace, and each static_cast relies on that match.
QAccessibleInterface* stationInterface(const QString& className, QObject* object)
{
    if (className == QLatin1String("korvela::PageText"))
        return new PageTextInterface(static_cast<PageText*>(object));
    if (className == QLatin1String("korvela::PageMetricBox"))
        return new MetricInterface(static_cast<PageMetricBox*>(object));
    if (className == QLatin1String("korvela::AlertLabel"))
        return new AlertInterface(static_cast<AlertLabel*>(object));
    if (className == QLatin1String("korvela::PressableToolButton")
        || className == QLatin1String("korvela::PressablePushButton"))
        return new PressableButtonInterface(static_cast<QAbstractButton*>(object));
    return nullptr;
}

void announce(QWidget* widget, QAccessible::Event kind)
{
    QAccessibleEvent event(widget, kind);
    QAccessible::updateAccessibility(&event);
}

} // namespace

void installAccessibleInterfaces()
{
    // The static local runs the lambda only once, so repeated calls never install the factory
    // twice.
    static const bool installed = [] {
        QAccessible::installFactory(stationInterface);
        return true;
    }();
    (void)installed;
}

void announceNameChange(QWidget* widget)
{
    if (!QAccessible::isActive())
        return;
    // A metric's parts speak through the metric.
    if (auto* metric = qobject_cast<PageMetricBox*>(widget->parentWidget())) {
        // The metric reports a value change with its whole spoken text and then a name change, so
        // the reader hears the metric as one item rather than the child part that changed.
        QAccessibleValueChangeEvent change(metric, metric->spokenText());
        QAccessible::updateAccessibility(&change);
        announce(metric, QAccessible::NameChanged);
        return;
    }
    // Any widget not inside a metric box is announced as itself.
    announce(widget, QAccessible::NameChanged);
}

void announceDescriptionChange(QWidget* widget)
{
    if (QAccessible::isActive())
        announce(widget, QAccessible::DescriptionChanged);
}

} // namespace korvela
