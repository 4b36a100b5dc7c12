#pragma once

#include "core/export.h"

#include <QDialog>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace korvela {

// A short message with its title shown inside and a row of actions; any
// action closes it. Used for the scenario confirmation and for failures.
class KORVELA_EXPORT MessageDialog final : public QDialog {
    Q_OBJECT

public:
    static constexpr int kTextWidth = 460;

    // `text` is shown as written, never as markup: it may quote a file.
    MessageDialog(const QString& title, const QString& text, QWidget* parent = nullptr);

    enum class Answer { Reject, Accept };
    enum class Look { Plain, Emphasised };

    // The emphasised action is also the one Enter presses. Escape and closing
    // the window answer as a rejecting action does.
    QPushButton* addAction(const QString& text, Answer answer, Look look = Look::Plain);

    QString text() const;
    QPushButton* defaultAction() const { return default_; }

private:
    QLabel* text_;
    QHBoxLayout* actions_;
    QPushButton* default_ = nullptr;
};

} // namespace korvela
