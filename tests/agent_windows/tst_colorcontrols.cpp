// The colour list and the blinking colour field.
#include "controls/ccolorlistbox.h"
#include "controls/ccolorstaticst.h"
#include "ground/consoleevent.h"
#include "ground/qcolors.h"
#include "ground/quillondialog.h"
#include "windowtest.h"

#include <QImage>
#include <vector>

namespace {

// Collects the console events posted to it, in arrival order, as (message, wparam) pairs. It
// serves as a field's blink notify target, so the checks can count what was posted and read what
// it carried.
class EventRecorder : public QObject {
public:
    // Holds one entry per console event delivered to this object. Other event types are never
    // recorded.
    std::vector<std::pair<int, uintptr_t>> seen;

protected:
    bool event(QEvent* e) override
    {
        // Console events are consumed by returning true, so nothing else handles them. Every other
        // event goes to the QObject base.
        if (ConsoleEvent::isConsoleEvent(e)) {
            auto* ce = static_cast<ConsoleEvent*>(e);
            seen.push_back({ce->message(), ce->wparam()});
            return true;
        }
        return QObject::event(e);
    }
};

// Counts the paint and palette-change events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    int paletteChanges = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        // The filter only observes. Returning false lets the widget still receive each paint and
        // palette change, so counting does not change how it draws.
        if (e->type() == QEvent::Paint)
            ++paints;
        else if (e->type() == QEvent::PaletteChange)
            ++paletteChanges;
        return false;
    }
};

// Counts the pixels of a colour inside a rectangle of an image.
int countColor(const QImage& image, const QRect& rect, const QColor& color, int tolerance = 8)
{
    int n = 0;
    // The rectangle is clipped to the image first, so pixelColor is never asked for a point
    // outside it when an item rect reaches past the grabbed viewport.
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Each channel is compared on its own within the tolerance. For example, with
            // tolerance 40 the pixel (230, 20, 10) counts as red (255, 0, 0), because its
            // differences of 25, 20 and 10 are all within 40.
            if (qAbs(c.red() - color.red()) <= tolerance &&
                qAbs(c.green() - color.green()) <= tolerance &&
                qAbs(c.blue() - color.blue()) <= tolerance)
                ++n;
        }
    return n;
}

}  // namespace

class TestColorControls : public QObject {
    Q_OBJECT
private slots:
    void listLineColours()
    {
        CColorListBox list;
        // Line colours here are 0x00BBGGRR, so 0x0000FF is red. Colour 0 stands for the palette's
        // system colours, as the checks below show.
        list.AddString("header", 0x0000FF);
        list.AddString("system", 0);
        QCOMPARE(list.GetCount(), 2);
        QCOMPARE(list.GetItemColor(0), 0x0000FFu);
        const QColor red(255, 0, 0);
        // The second flag is the selected state and the third the enabled state, per the checks
        // that follow. An unselected, enabled line draws its own colour as text, and a selected
        // line is filled with that colour.
        QCOMPARE(list.lineTextColor(0, false, true), red);
        QCOMPARE(list.lineFillColor(0, true), red);
        // Selected: each colour byte inverted, 0x00BBGGRR 0xFFFF00.
        QCOMPARE(list.lineTextColor(0, true, true), qcolors::fromBgr(0xFFFF00));
        // When the third flag is false, lines of any colour draw their text in the palette's
        // disabled text colour.
        const QColor grey = list.palette().color(QPalette::Disabled, QPalette::Text);
        QCOMPARE(list.lineTextColor(0, false, false), grey);
        // Line colour 0: the system colours.
        QCOMPARE(list.lineTextColor(1, false, true), list.palette().color(QPalette::Active, QPalette::Text));
        QCOMPARE(list.lineTextColor(1, true, true),
                 list.palette().color(QPalette::Active, QPalette::HighlightedText));
        QCOMPARE(list.lineTextColor(1, false, false), grey);
        QCOMPARE(list.lineFillColor(1, false), list.palette().color(QPalette::Active, QPalette::Base));
        // No line: nothing to draw.
        QVERIFY(!list.lineTextColor(5, false, true).isValid());
        // A row past the end or a negative row both give an invalid QColor, which tells the
        // painter to draw nothing.
        QVERIFY(!list.lineFillColor(-1, false).isValid());
    }

    void listDrawsRedLinesAndSelectedLinesOnRed()
    {
        CColorListBox list;
        list.resize(300, 120);
        // Twenty wide M glyphs give enough red pixels to clear the threshold of more than 10.
        list.AddString("MMMMMMMMMMMMMMMMMMMM", 0x0000FF);
        list.AddString("MMMMMMMMMMMMMMMMMMMM", 0x0000FF);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        list.SetCurSel(1);
        // The viewport is grabbed rather than the whole list, because visualItemRect is in
        // viewport coordinates and must line up with the image pixels.
        const QImage image = list.viewport()->grab().toImage();
        const QRect line0 = list.visualItemRect(list.item(0));
        const QRect line1 = list.visualItemRect(list.item(1));
        QVERIFY(line0.height() >= list.fontMetrics().height());
        // Unselected: red text on the window colour.
        QVERIFY(countColor(image, line0, QColor(255, 0, 0), 40) > 10);
        // Cyan, the inverse of red, must be absent from the unselected line. The inverted text
        // colour appears only on selection.
        QVERIFY(countColor(image, line0, QColor(0, 255, 255), 40) == 0);
        // Selected: a red background with text in the inverted colour.
        QVERIFY(countColor(image, line1, QColor(255, 0, 0)) > line1.width() * line1.height() / 2);
        QVERIFY(countColor(image, line1, QColor(0, 255, 255), 40) > 10);
    }

    void listKeepsTheLastLineInViewWhenSelected()
    {
        CColorListBox list;
        list.resize(200, 80);
        list.show();
        for (int i = 0; i < 50; ++i)
            list.SetCurSel(list.AddString(QString("line %1").arg(i), 0x010101));
        QCOMPARE(list.GetCurSel(), 49);
        // Fifty lines overflow an 80-pixel list, so selecting the last line must scroll it into
        // view.
        QVERIFY(list.viewport()->rect().intersects(list.visualItemRect(list.item(49))));
        QCOMPARE(list.GetText(49), QStringLiteral("line 49"));
    }

    void fieldStartsWithTheSystemColours()
    {
        CColorStaticST field("KA FAIL");
        QCOMPARE(field.currentTextColor(), field.palette().color(QPalette::ButtonText));
        QCOMPARE(field.BlinkTimerId(), 0);
        QCOMPARE(field.textPhase(), 0);
        // The caption renders as plain text, so any markup in it is shown literally.
        QCOMPARE(field.textFormat(), Qt::PlainText);
        // fromRgb takes 0xRRGGBB, unlike the list's 0x00BBGGRR, so 0xFF0000 is red here.
        field.SetBkColor(qcolors::fromRgb(0xFF0000));
        field.SetTextColor(qcolors::fromRgb(0x010101));
        QCOMPARE(field.currentBkColor(), QColor(255, 0, 0));
        QCOMPARE(field.currentTextColor(), QColor(1, 1, 1));
        // The painted background is the field's colour.
        field.resize(80, 20);
        const QImage image = field.grab().toImage();
        // grab renders the widget without showing it, so the background fill can be read
        // off-screen.
        QCOMPARE(image.pixelColor(2, 2), QColor(255, 0, 0));
    }

    // The activity light is set green at every voice frame: a colour set
    // again must not repaint; a background change repaints without touching
    // the palette; only a text colour change goes through the palette.
    void aColourSetAgainChangesNothing()
    {
        CColorStaticST field("IND");
        field.resize(40, 20);
        field.SetBkColor(qcolors::fromRgb(0x00FF00));
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        // The paints pending from show are flushed before the filter is installed. Only paints
        // caused by the loop below are counted.
        QCoreApplication::processEvents();
        PaintCounter count;
        field.installEventFilter(&count);

        for (int i = 0; i < 50; ++i) {
            field.SetBkColor(qcolors::fromRgb(0x00FF00));
            // Each call repeats the field's current state. Across all 50 rounds, none may schedule
            // a paint or touch the palette.
            field.SetTextColor(field.currentTextColor());
            field.EnableBkBlink(false);
            field.EnableTextBlink(false);
            QCoreApplication::processEvents();
        }
        QCOMPARE(count.paints, 0);
        QCOMPARE(count.paletteChanges, 0);

        field.SetBkColor(qcolors::fromRgb(0xFF0000));
        // A background change is a repaint, not a palette change. QTRY waits for the queued paint,
        // and paletteChanges stays 0.
        QTRY_VERIFY(count.paints >= 1);
        QCOMPARE(count.paletteChanges, 0);
        QCOMPARE(field.grab().toImage().pixelColor(2, 2), QColor(255, 0, 0));

        field.SetTextColor(qcolors::fromRgb(0x010101));
        // A text colour change goes through the palette at once, so exactly one PaletteChange is
        // counted straight after the call, and WindowText carries the new colour.
        QCOMPARE(count.paletteChanges, 1);
        QCOMPARE(field.palette().color(QPalette::WindowText), QColor(1, 1, 1));
        field.removeEventFilter(&count);
    }

    void tickWithBothSwitchesOffChangesNothing()
    {
        EventRecorder parent;
        CColorStaticST field("x");
        field.SetBkBlinkColors(Qt::red, Qt::green);
        field.SetBlinkNotify(&parent);
        const QColor before = field.currentBkColor();
        for (int i = 0; i < 3; ++i)
            field.OnBlinkTimer();
        // Posted events are delivered first, so an empty list means nothing was posted at all, not
        // merely that nothing arrived yet.
        QCoreApplication::processEvents();
        QCOMPARE(field.textPhase(), 0);
        QCOMPARE(field.bkPhase(), 0);
        QCOMPARE(field.currentBkColor(), before);
        QVERIFY(parent.seen.empty());
    }

    void textBlinkNotifiesOnEveryOnPhase()
    {
        QuillonDialog dialog;
        EventRecorder parent;
        // The dialog parents and owns the field. Registering it under 1021 gives its notifications
        // that value as wparam.
        auto* field = new CColorStaticST("TRY", &dialog);
        dialog.registerControl(1021, field);
        field->SetTextBlinkColors(qcolors::fromRgb(0x010101), qcolors::fromRgb(0xE6E6E6));
        field->EnableTextBlink(true);
        field->SetBlinkNotify(&parent);
        std::vector<int> phases;
        // Each manual tick flips the text phase, starting from 0, so four ticks give 1, 0, 1, 0.
        // Phase 1 shows the second colour, 0xE6E6E6, and phase 0 the first, 0x010101.
        for (int i = 0; i < 4; ++i) {
            field->OnBlinkTimer();
            phases.push_back(field->textPhase());
            QCOMPARE(field->currentTextColor(), qcolors::fromRgb(phases.back() ? 0xE6E6E6 : 0x010101));
        }
        QCOMPARE(phases, (std::vector<int>{1, 0, 1, 0}));
        // Only ticks that enter phase 1 post, so four ticks post two events. They are posted, not
        // sent, so QTRY waits for delivery.
        QTRY_COMPARE(int(parent.seen.size()), 2);
        for (auto& s : parent.seen) {
            // With no message given, SetBlinkNotify uses 1024.
            QCOMPARE(s.first, 1024);
            QCOMPARE(s.second, uintptr_t(1021));
        }
    }

    void backgroundBlinksOnItsOwnTimer()
    {
        EventRecorder parent;
        // The field has no parent. It is deleted by hand below, and that deletion is part of what
        // is checked.
        auto* field = new CColorStaticST("1");
        field->SetBkBlinkColors(qcolors::fromRgb(0xFF0000), qcolors::fromRgb(0x33FF00));
        field->EnableBkBlink(true);
        field->SetBlinkNotify(&parent, 1030);
        // BlinkTimerId reports the first argument. The waits below treat the second as the tick
        // interval in milliseconds.
        field->StartBlinkTimer(7, 30);
        QCOMPARE(field->BlinkTimerId(), 7);
        QTRY_VERIFY_WITH_TIMEOUT(parent.seen.size() >= 2, 5000);
        QCOMPARE(parent.seen[0].first, 1030);
        // The field is registered with no dialog, so its notifications carry wparam 0.
        QCOMPARE(parent.seen[0].second, uintptr_t(0));   // no registered id
        QCOMPARE(field->textPhase(), 0);
        field->StopBlinkTimer();
        QCOMPARE(field->BlinkTimerId(), 0);
        // This snapshot is taken after stopping. Any later difference would mean a tick still ran.
        const int phase = field->bkPhase();
        // Past its next tick, which would have turned the phase once.
        QVERIFY(windowtest::timerBarrier(30 + 5));
        QCOMPARE(field->bkPhase(), phase);
        // Destroying a field whose timer runs stops it (nothing fires later).
        field->StartBlinkTimer(7, 10);
        // The field is deleted while its 10 ms timer runs. No tick may fire on the destroyed
        // object afterwards.
        delete field;
        // Events from ticks before the delete are discarded, so only posts made after it would
        // remain.
        parent.seen.clear();
        // Past six of its ticks (one in two posts), with what they would
        // have posted delivered.
        QVERIFY(windowtest::timerBarrier(6 * 10));
        QVERIFY(parent.seen.empty());
    }
};

QUILLON_WINDOW_TEST_MAIN(TestColorControls)
#include "tst_colorcontrols.moc"
