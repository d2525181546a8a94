/*
 * Turns a label into a keyboard-focusable link that emits activated() on a left click released
 * inside it, or on Space, Return or Enter, styled with the palette's link color.
 */
#include "Hyperlink.h"

#include <QKeyEvent>
#include <QMouseEvent>

CHyperlink::CHyperlink(const QString& strText, QWidget* pParent) : QLabel(strText, pParent) {
    QFont font = this->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    font.setUnderline(true);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
    setPalette(palette);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void CHyperlink::mouseReleaseEvent(QMouseEvent* pEvent) {
    // A release outside the label, after dragging off, does not activate, as with buttons.
    if (pEvent->button() == Qt::LeftButton && rect().contains(pEvent->position().toPoint()))
        emit activated();
    else
        QLabel::mouseReleaseEvent(pEvent);
}

void CHyperlink::keyPressEvent(QKeyEvent* pEvent) {
    switch (pEvent->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Handled keys are not passed on, so they do not also reach the dialog's default handling.
        emit activated();
        break;
    default:
        QLabel::keyPressEvent(pEvent);
    }
}
