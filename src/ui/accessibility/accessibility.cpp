/*
 * Connects the station's widgets and the page parts that canvases paint to Qt's accessibility
 * framework. A factory chosen by class name gives page texts, canvases, record views, alerts and
 * pressable buttons their own interfaces. A canvas lists both its child widgets and the PageItems
 * it paints, building that list lazily and rebuilding it only when the canvas's structure revision
 * moves. Painted items have no QObject, so each gets an interface registered with QAccessible and
 * remembered through the item's accessible id, created on first demand and deleted by
 * forgetAccessibleItem. The record view hands out its text in pieces through
 * QAccessibleTextInterface, with lines taken from the view's shown rows.
 */
#include "ui/accessibility/accessibility.h"

#include "ui/base/alert_label.h"
#include "ui/page/page_canvas.h"
#include "ui/page/page_widgets.h"
#include "ui/base/pressable_button.h"
#include "ui/archive/record_text_view.h"

#include <QAccessibleWidget>
#include <QLayout>
#include <QTextBoundaryFinder>
#include <set>
#include <vector>

namespace korvela {

namespace {

// Painted texts have no text of their own for the toolkit: read it live,
// so nothing is copied while nobody listens.
class PageTextInterface final : public QAccessibleWidget {
public:
    explicit PageTextInterface(PageText* text) : QAccessibleWidget(text, QAccessible::StaticText) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return static_cast<const PageText*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
};

// A part its canvas paints: no object of its own, so it is kept alive by
// its identifier and dropped with the item.
class PageItemInterface final : public QAccessibleInterface {
public:
    // Holds a plain pointer to the item; the registered interface has to be removed through
    // forgetAccessibleItem as the item goes.
    explicit PageItemInterface(PageItem* item) : item_(item) {}

    PageItem* item() const { return item_; }

    // The interface counts as valid only while the item is attached to a canvas; window, parent
    // and rect all dereference that canvas.
    bool isValid() const override { return item_->canvas() != nullptr; }
    // No QObject backs a painted item, so lookups and events reach it through its registered id
    // instead.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override
    {
        const QWidget* top = item_->canvas()->window();
        return top ? top->windowHandle() : nullptr;
    }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override
    {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    // The canvas's own interface is the parent, and it lists this item among its children.
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(item_->canvas()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return item_->accessibleName();
        if (kind == QAccessible::Description)
            return item_->accessibleDescription();
        return QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    // A hidden item reports an empty rectangle; otherwise its canvas-relative geometry is moved
    // into screen coordinates, which is what Qt expects from rect().
    QRect rect() const override
    {
        if (!item_->shown())
            return QRect();
        const QRect area = item_->geometry();
        return QRect(item_->canvas()->mapToGlobal(area.topLeft()), area.size());
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.invisible = !item_->shown();
        return state;
    }

private:
    PageItem* item_;
};

// Reuses the interface registered under the item's id when the id is non-zero; otherwise it
// creates one, registers it and stores the returned id on the item, so every later query for the
// same item yields the same interface.
QAccessibleInterface* itemInterface(PageItem* item)
{
    if (item->accessibleId())
        return QAccessible::accessibleInterface(item->accessibleId());
    auto* interface = new PageItemInterface(item);
    item->setAccessibleId(QAccessible::registerAccessibleInterface(interface));
    return interface;
}

// A canvas offers its painted items beside its child widgets, in the order
// of its layout, which is the order the operator reads them in.
class CanvasInterface final : public QAccessibleWidget {
public:
    explicit CanvasInterface(PageCanvas* canvas) : QAccessibleWidget(canvas, QAccessible::Client) {}

    // Each query first brings the cached entries up to date, so the indexes that child and
    // indexOfChild use agree within one revision.
    int childCount() const override
    {
        refresh();
        return static_cast<int>(entries_.size());
    }

    QAccessibleInterface* child(int index) const override
    {
        refresh();
        if (index < 0 || index >= static_cast<int>(entries_.size()))
            return nullptr;
        const Entry& entry = entries_[static_cast<size_t>(index)];
        return entry.item ? itemInterface(entry.item) : QAccessible::queryAccessibleInterface(entry.widget);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        refresh();
        // Painted children are matched by their item and widget children by the QObject behind the
        // interface; a null child or an interface without a widget matches nothing.
        const auto* painted = dynamic_cast<const PageItemInterface*>(child);
        for (size_t i = 0; i < entries_.size(); ++i) {
            const Entry& entry = entries_[i];
            if (painted ? entry.item == painted->item() : (child && entry.widget && entry.widget == child->object()))
                return static_cast<int>(i);
        }
        return -1;
    }

    // Painted items are tested first, in canvas order, so an item lying over a child widget wins;
    // the widget search then climbs to the canvas's direct child so that one of this canvas's own
    // children is returned.
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint point = canvas()->mapFromGlobal(QPoint(x, y));
        for (PageItem* item : canvas()->items())
            if (item->geometry().contains(point))
                return itemInterface(item);
        QWidget* child = canvas()->childAt(point);
        while (child && child->parentWidget() != canvas())
            child = child->parentWidget();
        return child ? QAccessible::queryAccessibleInterface(child) : nullptr;
    }

private:
    // Exactly one of widget and item is set in each entry.
    struct Entry {
        QWidget* widget = nullptr;
        PageItem* item = nullptr;
    };

    PageCanvas* canvas() const { return static_cast<PageCanvas*>(widget()); }

    // Layout entries come first: each is either a direct, non-window child widget or a PageItem
    // layout item. The direct child widgets not yet placed follow in children() order. Widgets
    // held by a nested layout are not walked there, so they end up among those leftovers. For
    // example, a layout of label and item A plus a button outside the layout gives label, A,
    // button.
    void refresh() const
    {
        if (revision_ == canvas()->structureRevision())
            return;
        entries_.clear();
        std::set<const QWidget*> placed;
        if (const QLayout* layout = canvas()->layout()) {
            for (int i = 0; i < layout->count(); ++i) {
                QLayoutItem* entry = layout->itemAt(i);
                if (QWidget* child = entry->widget(); child && child->parentWidget() == canvas() && !child->isWindow()) {
                    entries_.push_back({child, nullptr});
                    placed.insert(child);
                } else if (auto* item = dynamic_cast<PageItem*>(entry)) {
                    entries_.push_back({nullptr, item});
                }
            }
        }
        for (QObject* object : canvas()->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (child && !child->isWindow() && !placed.contains(child))
                entries_.push_back({child, nullptr});
        }
        revision_ = canvas()->structureRevision();
    }

    mutable std::vector<Entry> entries_;
    // Starts at -1, so the first query builds the list unless the canvas itself reports -1.
    mutable int revision_ = -1;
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
        if (kind == QAccessible::Name && button()->accessibleName().isEmpty())
            return QString(button()->text()).remove(QLatin1Char('&'));
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = button()->isCheckable();
        state.checked = button()->isChecked();
        state.pressed = button()->isDown();
        return state;
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString& name) override
    {
        if (name != pressAction()) {
            QAccessibleWidget::doAction(name);
            return;
        }
        if (button()->isEnabled())
            button()->click();
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// A record's text, read a piece at a time: a screen reader asks for the
// line, word or character it needs, never the whole 16 MiB at once.
class RecordTextInterface final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    // The role is EditableText, with read-only set in state() below.
    explicit RecordTextInterface(RecordTextView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    // Qt reaches the text methods through this cast; without it a screen reader would see the
    // widget but none of its text.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    // Only selection index 0 exists, and an empty selection counts as none; in every other case
    // start and end are left at 0.
    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index == 0 && view()->selectionEnd() > view()->selectionStart()) {
            *start = static_cast<int>(view()->selectionStart());
            *end = static_cast<int>(view()->selectionEnd());
        }
    }
    int selectionCount() const override { return view()->selectionEnd() > view()->selectionStart() ? 1 : 0; }
    void addSelection(int start, int end) override { view()->select(start, end); }
    // Removing the selection collapses it to the caret.
    void removeSelection(int) override { view()->select(view()->caret(), view()->caret()); }
    void setSelection(int, int start, int end) override { view()->select(start, end); }
    int cursorPosition() const override { return static_cast<int>(view()->caret()); }
    // The cursor is moved as an empty selection at the position, and the view scrolls to it.
    void setCursorPosition(int position) override
    {
        view()->select(position, position);
        view()->showOffset(position);
    }
    // A reversed range gives an empty string rather than a negative length.
    QString text(int start, int end) const override { return view()->text().mid(start, std::max(0, end - start)); }
    int characterCount() const override { return static_cast<int>(view()->text().size()); }
    QRect characterRect(int offset) const override
    {
        const QRect area = view()->characterRect(offset);
        return QRect(view()->viewport()->mapToGlobal(area.topLeft()), area.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        return static_cast<int>(view()->offsetAt(view()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int start, int) override { view()->showOffset(start); }
    // No formatting is offered: the whole text is reported as one run without attributes.
    QString attributes(int offset, int* start, int* end) const override
    {
        *start = 0;
        *end = characterCount();
        (void)offset;
        return QString();
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override
    {
        const QString& all = view()->text();
        // The offset is clamped into 0..characterCount, so a request out of range reads from the
        // nearer end.
        offset = std::clamp(offset, 0, characterCount());
        if (boundary == QAccessible::NoBoundary) {
            *start = 0;
            *end = characterCount();
            return all;
        }
        // A character is one UTF-16 unit, or two when it begins a surrogate pair and a following
        // unit exists. For example, an emoji at offset 4 in a text of 10 units gives start 4 and
        // end 6.
        if (boundary == QAccessible::CharBoundary) {
            *start = offset;
            *end = std::min(characterCount(), offset + (offset + 1 < characterCount() && all[offset].isHighSurrogate() ? 2 : 1));
            return all.mid(*start, *end - *start);
        }
        // Lines, sentences and paragraphs are the shown rows; words are
        // found within the row.
        const int row = view()->rowAtOffset(offset);
        // Every boundary other than word and character returns the whole row holding the offset,
        // with start and end shifted from row-relative to text offsets.
        const int rowStart = static_cast<int>(view()->rowStart(row));
        const QString rowText = view()->rowText(row);
        if (boundary != QAccessible::WordBoundary) {
            *start = rowStart;
            *end = rowStart + static_cast<int>(rowText.size());
            return rowText;
        }
        // Words are found within the row text, relative to rowStart, and shifted back afterwards.
        // For example, with a row at 100 holding "alpha beta" and offset 107: position 7 is not a
        // boundary, so the finder moves back to 6, the next boundary is 10, and the result is
        // "beta" from 106 to 110.
        QTextBoundaryFinder words(QTextBoundaryFinder::Word, rowText);
        words.setPosition(offset - rowStart);
        if (!words.isAtBoundary())
            words.toPreviousBoundary();
        const int wordStart = static_cast<int>(std::max<qsizetype>(words.position(), 0));
        words.setPosition(wordStart);
        // The end is never taken before the word start and is capped at the row length below.
        const int wordEnd = static_cast<int>(std::max<qsizetype>(words.toNextBoundary(), wordStart));
        *start = rowStart + wordStart;
        *end = rowStart + std::min<int>(wordEnd, static_cast<int>(rowText.size()));
        return rowText.mid(wordStart, *end - *start);
    }
    // The piece before is read at one less than the start of the piece at the offset; at the start
    // of the text nothing is returned, with both ends at 0.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override
    {
        int atStart = 0;
        int atEnd = 0;
        textAtOffset(offset, boundary, &atStart, &atEnd);
        if (atStart <= 0) {
            *start = *end = 0;
            return QString();
        }
        return textAtOffset(atStart - 1, boundary, start, end);
    }
    // The piece after begins where the piece at the offset ends; at the end of the text nothing is
    // returned, with both ends at characterCount.
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* start, int* end) const override
    {
        int atStart = 0;
        int atEnd = 0;
        textAtOffset(offset, boundary, &atStart, &atEnd);
        if (atEnd >= characterCount()) {
            *start = *end = characterCount();
            return QString();
        }
        return textAtOffset(atEnd, boundary, start, end);
    }

private:
    RecordTextView* view() const { return static_cast<RecordTextView*>(widget()); }
};

// As with the widgets, the string has to match the qualified class name exactly for each
// static_cast below to hold.
QAccessibleInterface* stationInterface(const QString& className, QObject* object)
{
    if (className == QLatin1String("korvela::PageText"))
        return new PageTextInterface(static_cast<PageText*>(object));
    if (className == QLatin1String("korvela::PageCanvas"))
        return new CanvasInterface(static_cast<PageCanvas*>(object));
    if (className == QLatin1String("korvela::RecordTextView"))
        return new RecordTextInterface(static_cast<RecordTextView*>(object));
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
    // The static local installs the factory on the first call only.
    static const bool installed = [] {
        QAccessible::installFactory(stationInterface);
        return true;
    }();
    (void)installed;
}

void announceNameChange(QWidget* widget)
{
    // Only the widget itself is announced; a painted part is announced through announceItemChange.
    if (QAccessible::isActive())
        announce(widget, QAccessible::NameChanged);
}

} // namespace korvela

namespace korvela {

// Nothing is sent for an item without a canvas. Otherwise the item's interface is fetched or
// created here, so the event has a registered target.
void announceItemChange(PageItem* item, QAccessible::Event kind)
{
    if (!QAccessible::isActive() || !item->canvas())
        return;
    QAccessibleInterface* interface = itemInterface(item);
    // A value change carries the item's current name as the new value; any other kind goes out as
    // a plain event on the item's interface.
    if (kind == QAccessible::ValueChanged) {
        QAccessibleValueChangeEvent change(interface, item->accessibleName());
        QAccessible::updateAccessibility(&change);
        return;
    }
    QAccessibleEvent event(interface, kind);
    QAccessible::updateAccessibility(&event);
}

// Deleting the registered interface and then clearing the id means a later itemInterface call
// registers a new interface instead of looking up a deleted one.
void forgetAccessibleItem(PageItem* item)
{
    if (item->accessibleId())
        QAccessible::deleteAccessibleInterface(item->accessibleId());
    item->setAccessibleId(0);
}

} // namespace korvela
