// The main window's display: the input mode, the caption lights (gathered
// from the agent task's thread and shown in order with the captions), the
// idle text, the notice button, the short notice, and the release of every
// call state at a call's end.
#include "mainwindow/cdariduruDlg.h"

#include "capa.h"
#include "captions/userscreendisplay.h"
#include "controls/ccolorstaticst.h"
#include "dialogs/dlgprogress.h"
#include "ground/uithread.h"
#include "mainwindow/typingbox.h"
#include "rtpagent.h"
#include "winsnd.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <mutex>

// The event that shows the caption lights the agent task gathered.
QEvent::Type CDarIduruDlg::lightsFlushEvent()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

void CDarIduruDlg::SetInputMode(int mode)
{
    runOnUiThread(this, [this, mode] {
        const bool steno = mode == 1;
        field(IDC_STENO_STATE)->SetBkColor(steno ? kGreen : kRed);
        control(IDC_INDICATOR)->setVisible(steno || ackWarning_);
        for (int id = IDC_LIGHT1; id <= IDC_LIGHT5; ++id)
            control(id)->setVisible(steno);
        control(IDC_TXDATA)->setVisible(!steno);
        control(IDC_TYPING)->setVisible(!steno);
        control(IDC_CAPTION_SCREEN)->setVisible(steno);
        if (captionScreen_)
            captionScreen_->ClearScreen();
        programTextChange_ = true;
        typing_->clear();
        programTextChange_ = false;
        conContext().inputMode = mode;
        SetCaptionLights(0);
        conContext().stenoPieces = 0;
        focusControl(IDC_TYPING);
    });
}

void CDarIduruDlg::SetCaptionLights(int n)
{
    if (!conIsPublished())
        return;
    const bool onUi = QThread::currentThread() == thread();
    {
        std::lock_guard<std::mutex> g(lightsLock_);
        // From another thread, while a typed caption holds them, or while the
        // agent task's lights wait: gathered, so the order of all changes is
        // kept. Otherwise shown at once.
        if (!onUi || lightsFlushQueued_ || lightsHeld_ > 0) {
            gatherLights(n);
            if (!onUi && !lightsFlushQueued_) {
                lightsFlushQueued_ = true;
                // Below normal priority: a caption the task queues next is
                // sent before its lights are shown.
                QCoreApplication::postEvent(this, new QEvent(lightsFlushEvent()), Qt::LowEventPriority);
            }
            return;
        }
    }
    PendingLights one;
    gatherLightsInto(one, n);
    applyLights(one);
}

void CDarIduruDlg::gatherLightsInto(PendingLights& into, int n)
{
    into.any = true;
    if (n <= 0) {
        into.reset = true;
        into.level = 0;
    } else if (n > into.level) {
        into.level = n >= 5 ? 5 : n;
    }
}

void CDarIduruDlg::gatherLights(int n) { gatherLightsInto(lights_, n); }

void CDarIduruDlg::applyLights(const PendingLights& lights)
{
    if (!lights.any)
        return;
    for (int i = 0; i < 5; ++i) {
        if (i < lights.level)
            field(IDC_LIGHT1 + i)->SetBkColor(kGreen);
        else if (lights.reset)
            field(IDC_LIGHT1 + i)->SetBkColor(kGrey);
    }
}

// The agent task's event: shows the gathered lights, unless a typed caption
// holds them (its end shows them).
void CDarIduruDlg::flushLights()
{
    PendingLights now;
    {
        std::lock_guard<std::mutex> g(lightsLock_);
        lightsFlushQueued_ = false;
        if (lightsHeld_ > 0)
            return;
        now = lights_;
        lights_ = PendingLights{};
    }
    applyLights(now);
}

void CDarIduruDlg::holdLights()
{
    std::lock_guard<std::mutex> g(lightsLock_);
    ++lightsHeld_;
}

// Ends a hold: what was gathered is shown now, unless the agent task's event
// is queued (it shows them, after what the task queued before it).
void CDarIduruDlg::releaseLights()
{
    PendingLights now;
    {
        std::lock_guard<std::mutex> g(lightsLock_);
        if (--lightsHeld_ > 0 || lightsFlushQueued_)
            return;
        now = lights_;
        lights_ = PendingLights{};
    }
    applyLights(now);
}

void CDarIduruDlg::RefreshIdleText()
{
    const ConsoleContext& c = conContext();
    if (c.callState != STATE_IDLE || !c.joined)
        return;
    switch (c.loginMode) {
    case 2:
        setControlText(IDC_SERVICE, QStringLiteral("SPECIALIST"));
        break;
    case 1:
        setControlText(IDC_SERVICE, QStringLiteral("TEST MODE"));
        break;
    default:
        setControlText(IDC_SERVICE, QString());
        break;
    }
}

void CDarIduruDlg::RefreshNoticeButton()
{
    setControlText(IDC_NOTICE, noticeCount_ > 0 ? QStringLiteral("Notice(%1)").arg(noticeCount_)
                                                : QStringLiteral("Notice Box"));
}

void CDarIduruDlg::ReleaseAllState()
{
    runOnUiThread(this, [this] {
        ConsoleContext& c = conContext();
        stopWindowTimer(TIMER_VOICE_GAP);
        if (gapOpen_)
            EndVoiceGapRecord("call ended");

        holdToggle_ = 0;
        c.ringing = 0;
        c.captioning = 0;
        c.callState = STATE_IDLE;
        capcSetCaState(CA_STATE_IDLE);

        stopWindowTimer(TIMER_BRING_FRONT);

        c.docDisconnected = 0;
        c.voiceGapTicks = 0;
        c.awaitingAck = 0;
        c.ackWaitTicks = 0;
        conCallFiguresReset();
        c.textStarted = 0;
        c.handoverState = HO_STATE_NONE;
        c.isEmergency = 0;

        enableControl(IDC_ANSWER, false);
        setButtonColors(IDC_ANSWER, kFaceInactive, kTextInactive);

        ackWarning_ = false;
        control(IDC_INDICATOR)->setVisible(c.inputMode == 1);
        field(IDC_INDICATOR)->SetBkColor(kGrey);
        field(IDC_SERVICE)->EnableBkBlink(false);
        field(IDC_SERVICE)->StopBlinkTimer();

        programTextChange_ = true;
        typing_->clear();
        programTextChange_ = false;
        for (int id : {IDC_TYPING, IDC_TXDATA, IDC_NOVOICE, IDC_OLANG, IDC_NOISE, IDC_MISUSE,
                       IDC_REQUEST, IDC_HOLD})
            enableControl(id, false);
        setButtonColors(IDC_HOLD, kFaceInactive, kTextInactive);
        for (int id : {IDC_RECORDED, IDC_INTERACTIVE, IDC_HO_CANCEL, IDC_FRAUD})
            enableControl(id, false);

        if (captionScreen_)
            captionScreen_->ClearScreen();
        setControlText(IDC_INDICATOR, QStringLiteral("X"));
        setControlText(IDC_REQUEST, QStringLiteral("Request"));

        stopWindowTimer(TIMER_HANDOVER);
        stopWindowTimer(TIMER_OFFER);
        // A call that ends before captioning started must not meet the
        // caption-start watchdog later, possibly during the next offer.
        stopWindowTimer(TIMER_CAPTION_START);
        dataUnacked_ = 0;

        setButtonColors(IDC_REQUEST, kFaceInactive, kTextInactive);
        setButtonColors(IDC_ANSWER, kFaceInactive, kTextInactive);

        enableControl(IDC_JOIN, !c.serviceLocked);
        focusControl(IDC_FOCUS_PARK);

        c.offerActive = 0;
        SetCaptionLights(0);

        rtpSapStop();
        if (g_winSnd.initialised.load())
            winsnd_stop();

        RefreshIdleText();
    });
}

void CDarIduruDlg::ShowNotice(const QString& text)
{
    DlgProgress::ShowProgress(this, text, 1500);
}
