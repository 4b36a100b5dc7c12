#pragma once

class QWidget;

namespace korvela {

// Gives the station's own widgets their roles, names and actions for
// assistive technology: painted page texts and metrics, alerts, and checkable
// buttons whose press action does what a click does. Installed once per
// process, before the first window is shown.
void installAccessibleInterfaces();

// Tell assistive technology that a widget's text changed. Costs a flag test
// while nothing listens, so page updates stay as fast as they were.
void announceNameChange(QWidget* widget);
void announceDescriptionChange(QWidget* widget);

} // namespace korvela
