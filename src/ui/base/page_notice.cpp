/*
 * Shows a short-lived notice as a child of the anchor's top-level window, centred near its bottom
 * edge, and deletes it after kPageNoticeMs.
 */
#include "ui/base/page_notice.h"

#include "ui/base/alert_label.h"

#include <QTimer>
#include <QWidget>

namespace korvela {

void showPageNotice(QWidget* anchor, const QString& text)
{
    QWidget* window = anchor->window();
    auto* notice = new AlertLabel(text, window);
    notice->setObjectName("pageNotice");
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notice->setStyleSheet("QLabel { background: #FF23394B; color: white; border-radius: 6px; padding: 10px 14px; }");
    // The width is the window width less 32, kept between 200 and 560; a 400 px window, for
    // example, gives 368.
    const int width = std::min(560, std::max(200, window->width() - 32));
    notice->setFixedWidth(width);
    notice->adjustSize();
    notice->move((window->width() - width) / 2, std::max(0, window->height() - notice->height() - 16));
    notice->raise();
    notice->show();
    QTimer::singleShot(kPageNoticeMs, notice, &QObject::deleteLater);
}

} // namespace korvela
