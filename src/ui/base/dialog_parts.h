#pragma once

#include "core/export.h"

#include <QString>
#include <exception>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace korvela::dialog {

// How a line of a dialog is coloured: warnings and errors stand out from
// the plain text, side notes recede. Every tone keeps its contrast on the
// dialog's background.
enum class Tone { Plain, Muted, Warning, Error };

QString toneStyle(Tone tone);

// The layout of a dialog's whole area, inside the margins every dialog of
// the station keeps.
QVBoxLayout* frameLayout(QWidget* dialog);

// A wrapped line of text shown as written, never as markup: identifiers,
// names and error messages come from outside.
QLabel* textLine(const char* name, Tone tone = Tone::Plain);

// An action of the dialog's button row; Enter never presses it merely
// because it holds the focus.
QPushButton* actionButton(const QString& text, const char* name);

// One half of a two-way choice. Only a click or Space changes it: Enter in
// the dialog must never press a segment that merely holds the focus.
QPushButton* segmentButton(const QString& text, const char* name);

// A password field named like its caption, which becomes the field's buddy.
QLineEdit* passwordField(const char* name, QLabel* caption, int maxLength);

// What a dialog shows for a failed operation: the message of a state or
// format error (one written for authors in English comes with its Russian
// explanation first), else `otherwise`.
KORVELA_EXPORT QString failureText(std::exception_ptr failure, const QString& otherwise);

} // namespace korvela::dialog
