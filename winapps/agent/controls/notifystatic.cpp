/*
 * Turns left-button use of a plain-text label into clicked and doubleClicked signals for its
 * owner.
 */
#include "controls/notifystatic.h"

#include <QMouseEvent>

NotifyStatic::NotifyStatic(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
}

void NotifyStatic::mouseReleaseEvent(QMouseEvent* event)
{
    // A release counts as a click only inside the label, so dragging off before letting go cancels
    // it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(event);
}

void NotifyStatic::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    QLabel::mouseDoubleClickEvent(event);
}
