/*
 * Converts between QColor and the two packed byte orders by shifting and masking each 8-bit
 * channel.
 */
#include "ground/qcolors.h"

namespace qcolors {

QColor fromBgr(uint32_t bgr)
{
    // Red is the low byte: 0x00332211 gives red 0x11, green 0x22, blue 0x33.
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

uint32_t toBgr(const QColor& color)
{
    return uint32_t(color.red()) | (uint32_t(color.green()) << 8) | (uint32_t(color.blue()) << 16);
}

QColor fromRgb(uint32_t rgb)
{
    return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
}

uint32_t toRgb(const QColor& color)
{
    return (uint32_t(color.red()) << 16) | (uint32_t(color.green()) << 8) | uint32_t(color.blue());
}

QColor fromHex(const QString& text)
{
    // Only exactly seven characters beginning with '#' are parsed; anything else gives an invalid
    // QColor.
    if (text.size() != 7 || text[0] != u'#')
        return QColor();
    bool ok = false;
    const uint value = text.mid(1).toUInt(&ok, 16);
    // "#FF8000" parses to 0xFF8000, which is red 255, green 128, blue 0.
    return ok ? fromRgb(value) : QColor();
}

QString toHex(const QColor& color)
{
    // The value is zero-padded to six digits before upper-casing, so 0x0A0B0C becomes "#0A0B0C".
    return QStringLiteral("#%1").arg(toRgb(color), 6, 16, QLatin1Char('0')).toUpper();
}

uint32_t bgrFromRgb(uint32_t rgb)
{
    return toBgr(fromRgb(rgb));
}

uint32_t rgbFromBgr(uint32_t bgr)
{
    return toRgb(fromBgr(bgr));
}

QColor inverted(const QColor& color)
{
    // XOR with 0xFF gives 255 minus each channel: (10,20,30) becomes (245,235,225).
    return QColor(color.red() ^ 0xFF, color.green() ^ 0xFF, color.blue() ^ 0xFF);
}

}  // namespace qcolors
