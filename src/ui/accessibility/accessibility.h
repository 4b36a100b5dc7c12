#pragma once

// ui/accessibility: what assistive technology learns of the station's painted
// parts. Uses ui/base, ui/page and ui/archive.

#include "core/export.h"

#include <QAccessible>

class QWidget;

namespace korvela {

class PageItem;

// Gives the station's own widgets their roles, names and actions for
// assistive technology: painted page texts and metrics, alerts, and checkable
// buttons whose press action does what a click does. Installed once per
// process, before the first window is shown.
KORVELA_EXPORT void installAccessibleInterfaces();

// Tell assistive technology that a widget's text changed. Costs a flag test
// while nothing listens, so page updates stay as fast as they were.
void announceNameChange(QWidget* widget);

// The same for a part its canvas paints (a metric): assistive technology
// finds it as a child of the canvas.
void announceItemChange(PageItem* item, QAccessible::Event kind);
// Drops the item's interface; called as the item goes.
void forgetAccessibleItem(PageItem* item);

} // namespace korvela
