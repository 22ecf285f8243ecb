/*
 * Implements a label whose text colour and background can each alternate between two colours on
 * timer ticks, and whose accessible name and tooltip follow its text and background. Every colour
 * setter stores its value and calls applyColors, which writes the palette or schedules a repaint
 * only when the colour to show differs from the last one applied; paintEvent then fills the
 * background before QLabel draws the text. The WindowTimers member passes each tick to onTimer,
 * which acts only on the id last given to StartBlinkTimer. Changes to the text, description,
 * colour words or background colour all end in updateSpoken, which recomputes the name and
 * tooltip.
 */
#include "controls/ccolorstaticst.h"

#include "ground/consoleevent.h"
#include "ground/controlregistry.h"

#include <QPainter>

// The timer callback captures this; the destructor stops the blink timer before the members go
// away.
CColorStaticST::CColorStaticST(QWidget* parent)
    : QLabel(parent), timers_(this, [this](int id) { onTimer(id); })
{
    // Both constructors share init, so the starting colours come from the palette the widget has
    // once QLabel is built.
    init();
}

CColorStaticST::CColorStaticST(const QString& text, QWidget* parent)
    : QLabel(text, parent), timers_(this, [this](int id) { onTimer(id); })
{
    init();
}

CColorStaticST::~CColorStaticST()
{
    StopBlinkTimer();
}

void CColorStaticST::init()
{
    // Texts can come from the server: never interpret them as markup.
    setTextFormat(Qt::PlainText);
    const QColor text = palette().color(QPalette::ButtonText);
    const QColor face = palette().color(QPalette::Button);
    // Blink colours start equal to the plain colours, so turning blinking on before setting blink
    // colours shows no visible change.
    textColor_ = textBlink_[0] = textBlink_[1] = text;
    bkColor_ = bkBlink_[0] = bkBlink_[1] = face;
    // shownText_ and shownBk_ are still invalid here, so this first call always writes the
    // palette.
    applyColors();
    updateSpoken();
}

void CColorStaticST::setText(const QString& text)
{
    QLabel::setText(text);
    updateSpoken();
}

void CColorStaticST::SetDescription(const QString& what)
{
    setAccessibleDescription(what);
    updateSpoken();
}

// Colours match by exact QColor equality; an existing entry for the colour has its words replaced,
// so there is at most one entry per colour.
void CColorStaticST::SetColorWords(const QColor& background, const QString& words)
{
    for (ColorWords& w : colorWords_)
        if (w.color == background) {
            w.words = words;
            updateSpoken();
            return;
        }
    colorWords_.push_back({background, words});
    updateSpoken();
}

void CColorStaticST::SetColorWordsUse(WordsUse use)
{
    wordsUse_ = use;
    updateSpoken();
}

// The words are looked up by bkColor_, not by the blinking colour, so blinking never changes what
// is spoken. With green words "Connected": blank text gives "Connected"; text "Link" gives "Link"
// under WhenBlank and "Link, Connected" under Always.
QString CColorStaticST::spokenText() const
{
    QString words;
    for (const ColorWords& w : colorWords_)
        if (w.color == bkColor_)
            words = w.words;
    // Trimming makes whitespace-only text count as blank, so the colour words are spoken for it.
    const QString shown = text().trimmed();
    if (shown.isEmpty())
        return words;
    if (wordsUse_ == WordsUse::Always && !words.isEmpty())
        return shown + QStringLiteral(", ") + words;
    return shown;
}

void CColorStaticST::updateSpoken()
{
    // Setting the accessible name tells assistive technology that it changed
    // (a NameChanged event); an unchanged name is left alone, so nothing is
    // announced twice.
    const QString spoken = spokenText();
    if (spoken != accessibleName())
        setAccessibleName(spoken);
    const QString what = accessibleDescription();
    // Description "Link status" and spoken "Connected" give the tooltip "Link status: Connected";
    // with no description the tooltip is the spoken text alone.
    const QString tip = what.isEmpty() ? spoken : what + QStringLiteral(": ") + spoken;
    if (tip != toolTip())
        setToolTip(tip);
}

void CColorStaticST::SetTextColor(const QColor& color)
{
    // While text blinking is on, currentTextColor ignores textColor_, so a new value shows only
    // once blinking stops.
    if (textColor_ == color)
        return;
    textColor_ = color;
    applyColors();
}

void CColorStaticST::SetTextBlinkColors(const QColor& phase0, const QColor& phase1)
{
    if (textBlink_[0] == phase0 && textBlink_[1] == phase1)
        return;
    textBlink_[0] = phase0;
    textBlink_[1] = phase1;
    applyColors();
}

void CColorStaticST::EnableTextBlink(bool on)
{
    if (textBlinkOn_ == on)
        return;
    textBlinkOn_ = on;
    applyColors();
}

void CColorStaticST::SetBkColor(const QColor& color)
{
    if (bkColor_ == color)
        return;
    bkColor_ = color;
    applyColors();
    // Only the plain background colour selects the colour words, so only this setter, not the
    // blink setters, refreshes the spoken text.
    updateSpoken();
}

void CColorStaticST::SetBkBlinkColors(const QColor& phase0, const QColor& phase1)
{
    if (bkBlink_[0] == phase0 && bkBlink_[1] == phase1)
        return;
    bkBlink_[0] = phase0;
    bkBlink_[1] = phase1;
    applyColors();
}

void CColorStaticST::EnableBkBlink(bool on)
{
    if (bkBlinkOn_ == on)
        return;
    bkBlinkOn_ = on;
    applyColors();
}

void CColorStaticST::SetBlinkNotify(QObject* window, int message)
{
    notifyWindow_ = window;
    notifyMessage_ = message;
}

void CColorStaticST::StartBlinkTimer(int id, int periodMs)
{
    // A timer running under a different id is stopped first, so at most one blink timer runs; 0
    // marks that none is running.
    if (blinkTimerId_ != 0 && blinkTimerId_ != id)
        timers_.stop(blinkTimerId_);
    blinkTimerId_ = id;
    timers_.start(id, periodMs);
}

void CColorStaticST::StopBlinkTimer()
{
    if (blinkTimerId_ != 0)
        timers_.stop(blinkTimerId_);
    blinkTimerId_ = 0;
}

QColor CColorStaticST::currentTextColor() const
{
    // The & 1 keeps the index in 0..1 whatever the phase holds.
    return textBlinkOn_ ? textBlink_[textPhase_ & 1] : textColor_;
}

QColor CColorStaticST::currentBkColor() const
{
    return bkBlinkOn_ ? bkBlink_[bkPhase_ & 1] : bkColor_;
}

void CColorStaticST::onTimer(int id)
{
    // Ticks from any other id are ignored, such as one left from a timer that was replaced under a
    // new id.
    if (id == blinkTimerId_)
        OnBlinkTimer();
}

void CColorStaticST::OnBlinkTimer()
{
    // Only an enabled blink flips its phase; a disabled one keeps its phase and resumes from it
    // when enabled again.
    if (textBlinkOn_)
        textPhase_ ^= 1;
    if (bkBlinkOn_)
        bkPhase_ ^= 1;
    if (!textBlinkOn_ && !bkBlinkOn_)
        return;
    applyColors();
    // The check looks at both phases after the flip: text blinking alone posts on the 0 to 1 tick
    // and not on the 1 to 0 tick, while a disabled blink left at phase 1 makes every tick post.
    if (notifyWindow_ && (textPhase_ == 1 || bkPhase_ == 1))
        postConsoleEvent(notifyWindow_, notifyMessage_, uintptr_t(controlIdOf(this)), 0);
}

// Only what changed is redone: the text colour lives in the palette (a
// palette change is an event and a re-resolve), the background is painted
// from the member and needs only a repaint. A colour set again, as the
// activity light is at every voice frame, costs nothing.
void CColorStaticST::applyColors()
{
    const QColor text = currentTextColor();
    // An invalid shown colour means nothing has been applied yet, which forces the first write.
    if (!shownText_.isValid() || text != shownText_) {
        shownText_ = text;
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, text);
        pal.setColor(QPalette::Text, text);
        setPalette(pal);
        update();
    }
    const QColor bk = currentBkColor();
    if (!shownBk_.isValid() || bk != shownBk_) {
        shownBk_ = bk;
        update();
    }
}

void CColorStaticST::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        painter.fillRect(rect(), currentBkColor());
    }
    QLabel::paintEvent(event);
}
