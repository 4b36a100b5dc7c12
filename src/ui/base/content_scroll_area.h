#pragma once

#include <QScrollArea>

class QDialog;

namespace korvela {

// Holds a dialog's content: as tall as the content wants, up to what the
// screen offers, and scrolling beyond that. Lines that appear later (an
// error, a progress bar) make the dialog grow instead of squeezing the
// labels above them.
class ContentScrollArea final : public QScrollArea {
    Q_OBJECT

public:
    explicit ContentScrollArea(QWidget* content, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Resizes `dialog` to its content after the content changed.
    static void fitDialog(QDialog* dialog);
};

} // namespace korvela
