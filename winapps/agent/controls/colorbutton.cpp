/*
 * Paints a push button by hand instead of through the style: a fill in the face colour, a
 * one-pixel bevel derived from the face that turns inward while pressed, the centred caption and a
 * dotted focus rectangle. Both setters skip the repaint when the colour is unchanged.
 */
#include "controls/colorbutton.h"

#include <QPainter>
#include <QStyleOptionButton>

ColorButton::ColorButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    // A focused auto-default button would become the dialog's default, so turning this off keeps
    // Enter from pressing it.
    setAutoDefault(false);
}

void ColorButton::SetFaceColor(const QColor& face)
{
    if (face_ == face)
        return;
    face_ = face;
    update();
}

void ColorButton::SetTextColor(const QColor& text)
{
    if (text_ == text)
        return;
    text_ = text;
    update();
}

void ColorButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Shrinking by one keeps the right and bottom lines inside the widget: a 100×30 button draws
    // at x 0..99 and y 0..29.
    const QRect r = rect().adjusted(0, 0, -1, -1);
    painter.fillRect(r, face_);
    // A raised frame, pressed while the mouse holds it down.
    const QColor light = face_.lighter(150);
    const QColor dark = face_.darker(160);
    const bool down = isDown();
    painter.setPen(down ? dark : light);
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(down ? light : dark);
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
    // A disabled colour button keeps the colours the window gave it.
    painter.setPen(text_);
    painter.setFont(font());
    painter.drawText(r.adjusted(2, 1, -2, -1), Qt::AlignCenter, text());
    if (hasFocus()) {
        // Text drawn in the face colour would be invisible, so the focus rectangle falls back to
        // black.
        QPen pen(text_ == face_ ? Qt::black : text_);
        pen.setStyle(Qt::DotLine);
        painter.setPen(pen);
        painter.drawRect(r.adjusted(3, 3, -3, -3));
    }
}
