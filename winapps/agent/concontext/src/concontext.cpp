// The console context record, publication, the notification poster and the
// window hooks.
#include "concontext.h"

#include <cstring>

#include "pos.h"

// The single record that conContext() returns. Having static storage, it is zero before any code
// runs, and conContextReset clears it again field by field.
ConsoleContext g_conContext;

namespace {
// Atomics, because the window installs these on its own thread while task threads load them on
// every call.
std::atomic<ConPoster> g_poster{nullptr};
std::atomic<const ConsoleWindowHooks*> g_hooks{nullptr};
}  // namespace

void conSetPoster(ConPoster poster) { g_poster.store(poster); }

int conPostMessage(int msg, uintptr_t wparam)
{
    // The range is checked first, so a number outside 1024..1038 returns 0 even when a poster is
    // installed.
    if (msg < CON_MESSAGE_FIRST || msg > CON_MESSAGE_LAST) return 0;
    ConPoster poster = g_poster.load();
    // Posts made before conPublish sets windowHandle, or after conUnpublish clears it, return 0
    // and are lost rather than queued.
    if (poster == nullptr || g_conContext.windowHandle.load() == 0) return 0;
    poster(msg, wparam);
    return 1;
}

void conSetWindowHooks(const ConsoleWindowHooks* hooks) { g_hooks.store(hooks); }

int conSendCaptionText(int length, const char* text)
{
    // The pointer is loaded once, so the record tested for a null member is the same record whose
    // member is called, even if the hooks are replaced meanwhile.
    const ConsoleWindowHooks* h = g_hooks.load();
    if (h == nullptr || h->sendCaptionText == nullptr) return 0;
    return h->sendCaptionText(length, text);
}

void conSetCaptionLights(int n)
{
    const ConsoleWindowHooks* h = g_hooks.load();
    if (h != nullptr && h->setCaptionLights != nullptr) h->setCaptionLights(n);
}

void conAppendCaptionScreen(const char* text, int length)
{
    const ConsoleWindowHooks* h = g_hooks.load();
    if (h != nullptr && h->appendCaptionScreen != nullptr) h->appendCaptionScreen(text, length);
}

void conReportCaptionBytes(const uint8_t* bytes, int length)
{
    const ConsoleWindowHooks* h = g_hooks.load();
    if (h != nullptr && h->reportCaptionBytes != nullptr) h->reportCaptionBytes(bytes, length);
}

// Every atomic is stored through its own assignment rather than one memset over the record. Only
// the text buffers and the plain structs are cleared bytewise.
void conContextReset()
{
    ConsoleContext& c = g_conContext;
    c.mainWindow = nullptr;
    c.windowHandle = 0;
    c.messagePtr = nullptr;
    c.systemType = 0;
    c.offerActive = 0;
    c.callState = STATE_IDLE;
    c.useStenoSoftware = 0;
    std::memset(c.userId, 0, sizeof c.userId);
    std::memset(c.password, 0, sizeof c.password);
    std::memset(c.newPassword, 0, sizeof c.newPassword);
    std::memset(c.phoneNumber, 0, sizeof c.phoneNumber);
    c.userIdLen = 0;
    c.passwordLen = 0;
    c.newPasswordLen = 0;
    c.loginState = LOGIN_STATE_NONE;
    c.joined = 0;
    c.serviceCause = 0;
    c.loggedOut = 0;
    c.captioning = 0;
    c.captionerType = 0;
    c.stenoPieces = 0;
    c.inputMode = 0;
    c.textStarted = 0;
    c.isEmergency = 0;
    c.serviceLocked = 0;
    std::memset(&c.stenoWorkArea, 0, sizeof c.stenoWorkArea);
    c.answerBlinkPhase = 0;
    c.ringing = 0;
    std::memset(static_cast<void*>(&c.message), 0, sizeof c.message);
    c.payloadType = 0;
    c.loginMode = 0;
    std::memset(c.serverHost, 0, sizeof c.serverHost);
    c.serverIndex = 0;
    c.autoAnswerForTest = 0;
    c.docDisconnected = 0;
    c.voiceGapTicks = 0;
    c.ackWaitTicks = 0;
    c.awaitingAck = 0;
    c.kaFailCnt = 0;
    c.loggingOut = 0;
    c.handoverState = HO_STATE_NONE;
    c.ScreenColorBg = 0;
    c.ScreenColorFg = 0;
    c.ScreenFontSizeIdx = 0;
    c.ScreenFFontNameIdx = 0;
    conCallFiguresReset();
}

void conCallFiguresReset()
{
    ConsoleContext& c = g_conContext;
    c.RxCnt = 0;
    c.RxUnplayedCnt = 0;
    c.TxCnt = 0;
    c.TxLoopCnt = 0;
    c.ProcCnt = 0;
    c.FailCnt = 0;
    c.rxFromSteno = 0;
    c.discardFromSteno = 0;
    c.txToSvr = 0;
    c.rxSvrAck = 0;
}

void conPublish(void* mainWindow, uintptr_t windowHandle)
{
    ConsoleContext& c = g_conContext;
    // conIsPublished tests only mainWindow, so it turns true only after the mailbox pointer and
    // the notification target are already set.
    c.messagePtr = &c.message;
    c.windowHandle = windowHandle;
    // mainWindow last: whoever sees it set also sees the other two.
    c.mainWindow = mainWindow;
}

void conUnpublish()
{
    ConsoleContext& c = g_conContext;
    // mainWindow is cleared first, so conIsPublished turns false before the handle and the message
    // pointer are cleared.
    c.mainWindow = nullptr;
    c.windowHandle = 0;
    c.messagePtr = nullptr;
}
