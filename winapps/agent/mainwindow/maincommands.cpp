// The agent's commands during a call (reports, message requests, hold,
// handover) and the notices of the system manager.
#include "mainwindow/cdariduruDlg.h"

#include "capa.h"
#include "controls/ccolorstaticst.h"
#include "dialogs/cdlgnoticebox.h"
#include "controls/colorbutton.h"
#include "ground/prompter.h"
#include "winsnd.h"

#include <QPushButton>
#include <cstring>

// ---- reports and requests ---------------------------------------------------------------
void CDarIduruDlg::SendReport(int control)
{
    // Each report button sends its fixed control code through here, then hands the focus back to
    // the typing box so captioning goes on.
    capcTxControl(control);
    focusControl(IDC_TYPING);
}

void CDarIduruDlg::OnNoVoice()
{
    SendReport(11);
}

void CDarIduruDlg::OnNoise()
{
    SendReport(12);
}

void CDarIduruDlg::OnMisuse()
{
    // The focus returns to the typing box whether the agent confirms or not; only a Yes sends the
    // code.
    if (prompter().askYesNo(this, QStringLiteral("Are you sure to send MISUSE?")))
        capcTxControl(13);
    focusControl(IDC_TYPING);
}

void CDarIduruDlg::OnRecorded()
{
    SendReport(16);
}

void CDarIduruDlg::OnInteractive()
{
    SendReport(17);
}

void CDarIduruDlg::OnOLang()
{
    SendReport(22);
}

void CDarIduruDlg::OnFraud()
{
    if (prompter().askYesNo(this,
                            QStringLiteral("Are you sure to send 'Fraud Waring' to this user?")))
        capcTxControl(37);
    focusControl(IDC_TYPING);
}

void CDarIduruDlg::OnHold()
{
    // The flag flips on each press: the first sends 19 and shows the hold colour, the next sends
    // 20 and restores the face. OnAnswer sets it to 0, so each call starts with a press sending
    // 19.
    holdToggle_ = holdToggle_ ? 0 : 1;
    if (holdToggle_) {
        capcTxControl(19);
        colorButton(IDC_HOLD)->SetFaceColor(kHoldOn);
    } else {
        capcTxControl(20);
        colorButton(IDC_HOLD)->SetFaceColor(kFaceInactive);
    }
}

// ---- handover ------------------------------------------------------------------------------
void CDarIduruDlg::OnRequest()
{
    ConsoleContext& c = conContext();
    // In login mode 1 or outside a call in service a press does nothing, not even move the focus.
    if (c.loginMode == 1 || c.callState != STATE_IN_SERVICE)
        return;
    // A handover takes two presses. From NONE the press sends event 1 and paints the button
    // yellow. After the service's event 4 with result 0 sets READY, the next press reports the
    // call and sends event 5. In INCOMING or ACTED a press only moves the focus.
    switch (c.handoverState) {
    case HO_STATE_NONE:
        capcTxHoEvent(1, 1);
        colorButton(IDC_REQUEST)->SetFaceColor(kYellow);
        break;
    case HO_STATE_READY:
        // The call goes on with its voice until the service releases it.
        SendCallReport(false);
        capcTxHoEvent(5, 1);
        c.handoverState = HO_STATE_ACTED;
        stopWindowTimer(TIMER_HANDOVER);
        break;
    default:
        break;
    }
    focusControl(IDC_TYPING);
}

void CDarIduruDlg::OnHandoverTimer()
{
    // The timer is started when the target is ready. Its expiry acts like a press: in READY it
    // sends the action unasked.
    OnRequest();
}

void CDarIduruDlg::OnHandoverCancel()
{
    ConsoleContext& c = conContext();
    if (c.callState != STATE_IN_SERVICE)
        return;
    enableControl(IDC_HO_CANCEL, false);
    setControlText(IDC_REQUEST, QStringLiteral("Request"));
    colorButton(IDC_REQUEST)->SetFaceColor(kFaceInactive);
    enableControl(IDC_HOLD, true);
    stopWindowTimer(TIMER_HANDOVER);
    capcTxHoEvent(6, 1);
    c.handoverState = HO_STATE_NONE;
    focusControl(IDC_TYPING);
}

void CDarIduruDlg::ShowIndicatorChar(int n, bool red)
{
    // n mod 4 picks the character. Through the unsigned cast, 5 gives 'o' and -1 gives index 3,
    // also 'o'.
    static const char kSpinner[] = ".oOo";
    setControlText(IDC_INDICATOR, QString(QChar::fromLatin1(kSpinner[unsigned(n) % 4u])));
    if (red)
        field(IDC_INDICATOR)->SetBkColor(kRed);
}

void CDarIduruDlg::OnHoEvent(const CapxMsg& msg)
{
    ConsoleContext& c = conContext();
    const int eventId = msg.hoEvent.eventId;
    const int result = msg.hoEvent.result;
    // Puts the Request button back to its idle look, stops the deadline and gives Hold back.
    auto refuse = [&] {
        enableControl(IDC_HO_CANCEL, false);
        c.handoverState = HO_STATE_NONE;
        stopWindowTimer(TIMER_HANDOVER);
        setControlText(IDC_REQUEST, QStringLiteral("Request"));
        enableControl(IDC_HOLD, true);
        colorButton(IDC_REQUEST)->SetFaceColor(kFaceInactive);
    };
    switch (eventId) {
    // Another agent's call is handed to this one. INCOMING keeps OnCapStart from enabling Request
    // and Hold, and the event is answered at once with event 2, result 0.
    case 1:
        c.handoverState = HO_STATE_INCOMING;
        capcTxHoEvent(2, 0);
        break;
    case 2:
        if (result == 0)
            enableControl(IDC_HO_CANCEL, true);
        else
            refuse();
        break;
    case 4:
        if (result == 0) {
            enableControl(IDC_HO_CANCEL, true);
            c.handoverState = HO_STATE_READY;
            startTimerById(TIMER_HANDOVER);
            setControlText(IDC_REQUEST, QStringLiteral("Action"));
            colorButton(IDC_REQUEST)->SetFaceColor(kGreen);
            enableControl(IDC_HOLD, false);
        } else {
            refuse();
        }
        break;
    case 6:
        // The attempt is over. This agent's own attempt (target ready or
        // acted on) ends here too: its deadline must not act on it later,
        // and a Request the server allows again must send a new request.
        stopWindowTimer(TIMER_HANDOVER);
        // INCOMING and NONE are left as they are.
        if (c.handoverState == HO_STATE_READY || c.handoverState == HO_STATE_ACTED)
            c.handoverState = HO_STATE_NONE;
        setControlText(IDC_REQUEST, QStringLiteral("Request"));
        // A nonzero result leaves Request usable; zero greys it and disables it.
        colorButton(IDC_REQUEST)->SetTextColor(result ? kTextActive : kTextInactive);
        enableControl(IDC_REQUEST, result != 0);
        enableControl(IDC_HO_CANCEL, false);
        enableControl(IDC_HOLD, true);
        colorButton(IDC_REQUEST)->SetFaceColor(kFaceInactive);
        setControlText(IDC_SERVICE, QStringLiteral("Queued: 0"));
        break;
    default:
        break;
    }
    ShowIndicatorChar(eventId, result != 0);
}

// ---- notices ----------------------------------------------------------------------------------
void CDarIduruDlg::OnMessage(const CapxMsg& msg)
{
    const ConsoleContext& c = conContext();
    // The message field may be full with no terminating zero; strnlen keeps the read inside it.
    const size_t n = strnlen(msg.message.msg, sizeof msg.message.msg);
    const QString text = QString::fromUtf8(msg.message.msg, int(n));
    if (noticeBox_)
        noticeBox_->AddMessage(text);
    // With no call or offer the box opens at once. During a call only the count on the notice
    // button grows, so the window is not covered.
    if (c.callState == STATE_IDLE && !c.offerActive) {
        if (noticeBox_)
            noticeBox_->ShowBox();
    } else {
        ++noticeCount_;
        RefreshNoticeButton();
    }
}

void CDarIduruDlg::OnMessageBox()
{
    sendSilenceFrames(5);
    // Opening the box clears the count of unseen notices.
    noticeCount_ = 0;
    RefreshNoticeButton();
    if (noticeBox_)
        noticeBox_->ShowBox();
    focusControl(IDC_FOCUS_PARK);
}
