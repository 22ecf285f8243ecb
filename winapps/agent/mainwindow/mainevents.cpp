// The main window's event side: the timer table and the notification table
// (which handler each window timer and each console notification runs), the
// event entry that dispatches them, and the drain of the message mailbox the
// agent task fills.
#include "mainwindow/cdariduruDlg.h"

#include "ground/consoleevent.h"

#include <QEvent>
#include <map>
#include <vector>

namespace {

// Periods a test set in place of the table's.
std::map<int, int>& periodOverrides()
{
    static std::map<int, int> overrides;
    return overrides;
}

}  // namespace

// The table of window timers: period and handler of every id, and whether the
// handler stops the timer at its first expiry (the others stop themselves
// when their condition ends, or keep running).
const std::vector<CDarIduruDlg::TimerRow>& CDarIduruDlg::timerTable()
{
    static const std::vector<TimerRow> table = {
        {TIMER_PUBLISH, 1500, true, &CDarIduruDlg::Publish},
        {TIMER_101, 0, true, nullptr},
        {TIMER_NO_RESPONSE, 5000, true, &CDarIduruDlg::OnNoResponse},
        {TIMER_RECONNECT, 1500, true, &CDarIduruDlg::OnReconnect},
        {TIMER_VOICE_GAP, kVoiceGapMs, false, &CDarIduruDlg::OnVoiceGapTimer},
        {TIMER_KEEP_ALIVE, 1500, false, &CDarIduruDlg::OnKeepAliveMissing},
        {TIMER_CAPTION_START, 5000, true, &CDarIduruDlg::OnCaptionStartTimeout},
        {TIMER_OFFER, 10000, true, &CDarIduruDlg::OnOfferTimeout},
        {TIMER_AUTO_ANSWER, 3000, true, &CDarIduruDlg::OnAnswer},
        {TIMER_HANDOVER, 60000, true, &CDarIduruDlg::OnHandoverTimer},
        {TIMER_ANSWER_BLINK, 1000, false, &CDarIduruDlg::OnAnswerBlink},
        {TIMER_PARAGRAPH, 1000, false, &CDarIduruDlg::OnParagraphTimer},
        {TIMER_BRING_FRONT, 500, false, &CDarIduruDlg::OnBringFrontTimer},
    };
    return table;
}

int CDarIduruDlg::timerPeriod(int id)
{
    auto it = periodOverrides().find(id);
    if (it != periodOverrides().end())
        return it->second;
    for (const TimerRow& row : timerTable())
        if (row.id == id)
            return row.periodMs;
    return 0;
}

void CDarIduruDlg::setTimerPeriodForTest(int id, int periodMs)
{
    if (periodMs <= 0)
        periodOverrides().erase(id);
    else
        periodOverrides()[id] = periodMs;
}

// The console notifications and their handlers.
const std::vector<CDarIduruDlg::NotificationRow>& CDarIduruDlg::notificationTable()
{
    static const std::vector<NotificationRow> table = {
        {WM_CAPC_RX_MSG, [](CDarIduruDlg& w, uintptr_t) { w.DrainMailbox(); }},
        {WM_CAPC_SOCK_CLOSE, [](CDarIduruDlg& w, uintptr_t) { w.OnSockClose(); }},
        {WM_CAPC_SOCK_OPEN, [](CDarIduruDlg& w, uintptr_t) { w.OnSockOpen(); }},
        {WM_CAPC_STENO_CLOSE, [](CDarIduruDlg& w, uintptr_t) { w.OnStenoClose(); }},
        {WM_CAPC_STENO_OPEN, [](CDarIduruDlg& w, uintptr_t) { w.OnStenoOpen(); }},
        {WM_CON_NOISE, [](CDarIduruDlg& w, uintptr_t) { w.OnNoise(); }},
        {WM_CON_NO_VOICE, [](CDarIduruDlg& w, uintptr_t) { w.OnNoVoice(); }},
        {WM_CON_MISUSE, [](CDarIduruDlg& w, uintptr_t) { w.OnMisuse(); }},
        {WM_CON_ANSWER, [](CDarIduruDlg& w, uintptr_t) { w.OnAnswer(); }},
        {WM_CAPC_CA_COUNT, [](CDarIduruDlg& w, uintptr_t p) { w.OnKeepAlive(int(p)); }},
        {WM_CAPC_WRONG_CA_STATE, [](CDarIduruDlg& w, uintptr_t p) { w.OnWrongCaState(int(p)); }},
        {WM_CAPC_DO_NOT_PAUSE, [](CDarIduruDlg& w, uintptr_t p) { w.OnDoNotPause(int(p)); }},
        {WM_CAPC_TX_ACK_LOSS, [](CDarIduruDlg& w, uintptr_t) { w.OnAckLoss(); }},
        {WM_VOICE_RX, [](CDarIduruDlg& w, uintptr_t) { w.OnVoiceRx(); }},
    };
    return table;
}

bool CDarIduruDlg::event(QEvent* e)
{
    if (e->type() == lightsFlushEvent()) {
        flushLights();
        return true;
    }
    if (ConsoleEvent::isConsoleEvent(e)) {
        auto* ce = static_cast<ConsoleEvent*>(e);
        OnConsoleEvent(ce->message(), ce->wparam());
        return true;
    }
    return QuillonDialog::event(e);
}

void CDarIduruDlg::OnConsoleEvent(int message, uintptr_t wparam)
{
    if (exiting_)
        return;
    for (const NotificationRow& row : notificationTable())
        if (row.message == message) {
            row.handler(*this, wparam);
            return;
        }
}

void CDarIduruDlg::onWindowTimer(int id)
{
    for (const TimerRow& row : timerTable())
        if (row.id == id) {
            if (row.stopAtFirstExpiry)
                stopWindowTimer(id);
            if (row.handler && !exiting_)
                (this->*row.handler)();
            return;
        }
}

void CDarIduruDlg::startTimerById(int id)
{
    startWindowTimer(id, timerPeriod(id));
}

// ---- the mailbox ------------------------------------------------------------------
void CDarIduruDlg::DrainMailbox()
{
    ConsoleMailbox* mb = conGetMailbox();
    if (!mb)
        return;
    ConsoleContext& c = conContext();
    conMailboxDrain(
        mb, &c.message,
        [](const CapxMsg* msg, void* user) {
            static_cast<CDarIduruDlg*>(user)->HandleMessage(*msg);
        },
        this);
}
