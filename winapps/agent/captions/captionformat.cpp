/*
 * Turns the caption screen's stored choices into Qt text formatting. A face name is split into
 * family and bold or italic style, which captionTextFormat combines with a style hint, the point
 * size and the text colour. Colours are 0x00BBGGRR values converted by qcolors::fromBgr, and
 * readableTextColor keeps text from vanishing into an equal background. The settings loader copies
 * the four caption values into the console context.
 */
#include "captions/captionformat.h"

#include "concontext.h"
#include "ground/qcolors.h"
#include "settings/settingsstore.h"

#include <QTextEdit>

// Example: "Arial Bold Italic" gives family "Arial", bold and italic. The " Bold Italic" test must
// come first, because such a name also ends in " Italic" and would otherwise leave " Bold" in the
// family.
CaptionFace captionFaceOf(const QString& faceName)
{
    CaptionFace face;
    QString family = faceName;
    if (family.endsWith(QLatin1String(" Bold Italic"))) {
        // 12, 5 and 7 are the lengths of the suffixes " Bold Italic", " Bold" and " Italic".
        family.chop(12);
        face.bold = face.italic = true;
    } else if (family.endsWith(QLatin1String(" Bold"))) {
        family.chop(5);
        face.bold = true;
    } else if (family.endsWith(QLatin1String(" Italic"))) {
        family.chop(7);
        face.italic = true;
    }
    face.family = family;
    return face;
}

uint32_t readableTextColor(uint32_t textBgr, uint32_t backgroundBgr)
{
    // Only the low 24 bits are compared, so the top byte never makes two colours differ.
    if ((textBgr & 0xFFFFFF) != (backgroundBgr & 0xFFFFFF))
        return textBgr;
    // In the BGR layout red is the low byte and blue the high one.
    const unsigned r = backgroundBgr & 0xFF;
    const unsigned g = (backgroundBgr >> 8) & 0xFF;
    const unsigned b = (backgroundBgr >> 16) & 0xFF;
    // Perceived brightness (ITU-R BT.601 weights), 0..255000.
    const unsigned brightness = 299 * r + 587 * g + 114 * b;
    // Example: a 0x808080 background gives 1000 * 128 = 128000, which reaches the threshold, so
    // mid grey gets black text.
    return brightness >= 128000 ? 0x000000u : 0xFFFFFFu;
}

QTextCharFormat captionTextFormat(int faceIndex, int sizeIndex, uint32_t textBgr)
{
    // The face index is kept inside the table before at() uses it.
    const QString name = settings::faceNames().at(settings::safeFaceIndex(faceIndex));
    const CaptionFace face = captionFaceOf(name);
    QTextCharFormat format;
    format.setFontFamilies(QStringList{face.family});
    // The stored face names are often not installed on a Linux desk: ask
    // for the same kind of face (fixed width, serif) so the text keeps its look.
    if (face.family == QLatin1String("MS Gothic") || face.family == QLatin1String("SimSun"))
        format.setFontStyleHint(QFont::TypeWriter);
    else if (face.family.startsWith(QLatin1String("Palatino")) ||
             face.family.startsWith(QLatin1String("Times")) ||
             face.family == QLatin1String("Sylfaen"))
        format.setFontStyleHint(QFont::Serif);
    else
        format.setFontStyleHint(QFont::SansSerif);
    format.setFontPointSize(settings::pointSizeOfIndex(sizeIndex));
    format.setFontWeight(face.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(face.italic);
    format.setFontUnderline(false);
    format.setForeground(qcolors::fromBgr(textBgr));
    return format;
}

void setEditBackground(QTextEdit* edit, uint32_t bgr)
{
    QPalette pal = edit->palette();
    const QColor color = qcolors::fromBgr(bgr);
    // All three colour groups get the colour, so the background stays the same when the window
    // loses focus or the edit is disabled.
    pal.setColor(QPalette::Active, QPalette::Base, color);
    pal.setColor(QPalette::Inactive, QPalette::Base, color);
    pal.setColor(QPalette::Disabled, QPalette::Base, color);
    edit->setPalette(pal);
    // The viewport fills its own background, which is where the Base colour is painted.
    edit->viewport()->setAutoFillBackground(true);
}

QColor editBackground(const QTextEdit* edit)
{
    // Reads the Active group, which setEditBackground sets together with the others.
    return edit->palette().color(QPalette::Active, QPalette::Base);
}

void loadCaptionSettingsIntoContext()
{
    using namespace settings;
    ConsoleContext& c = conContext();
    // The third argument of each readInt is the value used when nothing is stored.
    c.ScreenColorBg = readInt(kSettings, kScreenColorBg, int(kDefScreenColorBg));
    c.ScreenColorFg = readInt(kSettings, kScreenColorFg, int(kDefScreenColorFg));
    c.ScreenFontSizeIdx = readInt(kSettings, kScreenFontSizeIdx, kDefScreenFontSizeIdx);
    c.ScreenFFontNameIdx = readInt(kSettings, kScreenFFontNameIdx, kDefScreenFFontNameIdx);
}
