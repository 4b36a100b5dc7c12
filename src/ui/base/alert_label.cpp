/*
 * Raises an accessibility alert event each time the label is shown, after QLabel's own handling.
 */
#include "ui/base/alert_label.h"

#include <QAccessible>

namespace korvela {

void AlertLabel::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

} // namespace korvela
