// The main window's start and its end: the runtime's start-up thread, the
// construction, InitWindow, the settings the window keeps copies of (one
// function applies them, at start-up and after the configuration dialog),
// the publication to the tasks and their hooks, the window's own buttons and
// the way out (Exit).
#include "mainwindow/cdariduruDlg.h"

#include "capa.h"
#include "captions/captionreportlink.h"
#include "controls/ccolorstaticst.h"
#include "dialogs/cdlglogin.h"
#include "dialogs/cdlgnoticebox.h"
#include "controls/colorbutton.h"
#include "ground/consoleevent.h"
#include "settings/consolesettings.h"
#include "dialogs/dlgconfig.h"
#include "dialogs/dlgprogress.h"
#include "ground/earlylog.h"
#include "pos.h"
#include "ground/prompter.h"
#include "quillon_version.h"
#include "rtpagent.h"
#include "ground/screenplacement.h"
#include "sound/soundplayer.h"
#include "mainwindow/typingbox.h"
#include "ground/uithread.h"
#include "captions/userscreendisplay.h"
#include "winsnd.h"

#include <QApplication>
#include <QDateTime>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <cstring>
#include <vector>
#include <mutex>
#include <pthread.h>

namespace {

std::atomic<double> g_waitScale{1.0};
std::atomic<int> g_useStenoForRun{-1};
std::atomic<CDarIduruDlg*> g_published{nullptr};

// A sound device lost in a call (reported on the audio thread): the notice
// box gets the line and opens, without the audio thread waiting for it.
void reportSoundLoss(const char* text)
{
    const QString line = QString::fromUtf8(text);
    CDarIduruDlg* w = g_published.load();
    if (!w)
        return;
    postToUiThread(w, [line] {
        if (CDarIduruDlg* dlg = g_published.load())
            dlg->ShowSoundLoss(line);
    });
}

CDarIduruDlg::RuntimeStarter& runtimeStarter()
{
    static CDarIduruDlg::RuntimeStarter starter;
    return starter;
}

// The start-up thread: runtime node 99 with every terminal log switch on, the
// tasks "CAPA" and "RTP" (made by their modules' own creation functions, as
// the tests make them), then the remote console, which releases the tasks
// and never returns.
void* startupThread(void*)
{
    posInit(99);
    posLogOn(1);
    capcCreateTask();
    int err = 0;
    rtpCreateTask(&err);
    char nodeName[16];
    std::snprintf(nodeName, sizeof nodeName, "QLAG%02d", 99);
    posStartConsole(nodeName, nullptr, 0, 1);
}

void startRuntimeThread()
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, posStackBytes(50000));
    pthread_t thread;
    if (pthread_create(&thread, &attr, startupThread, nullptr) != 0)
        posLogPrint("UTHM_SOCKET] start-up thread could not start\n");
    pthread_attr_destroy(&attr);
}

// ---- the hooks the agent task calls ---------------------------------------------
int hookSendCaptionText(int length, const char* text)
{
    CDarIduruDlg* w = CDarIduruDlg::published();
    return w ? w->SendCaptionText(length, text) : 0;
}

// The lights and the caption screen return nothing to the agent task: their
// calls do not wait, so a stenography piece reaches the send path after one
// round trip (SendCaptionText) instead of five. The caption screen's pieces
// are queued in order with the caption routine and the window's messages;
// the lights are gathered and shown after the caption that follows them.
void hookSetCaptionLights(int n)
{
    if (CDarIduruDlg* w = CDarIduruDlg::published())
        w->SetCaptionLights(n);
}

void hookAppendCaptionScreen(const char* text, int length)
{
    CDarIduruDlg* w = CDarIduruDlg::published();
    if (!w || !text || length <= 0)
        return;
    const QByteArray copy(text, length);
    postToUiThread(w, [copy] { UserScreenDisplay::AppendFromTask(copy.constData(), int(copy.size())); });
}

}  // namespace

CDarIduruDlg::CDarIduruDlg(QWidget* parent)
    : QuillonDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                                Qt::WindowStaysOnTopHint)
{
    setTemplateId(IDD);
    setWindowTitle(QStringLiteral("Quillon Agent"));
    setObjectName(QStringLiteral("QuillonAgentMain"));
    buildControls();
    reportLink_ = std::make_unique<CaptionReportLink>();
    qApp->installEventFilter(this);
    // A settings file that cannot be written is told to the agent once. The
    // message waits for the event loop: a write can come from inside a
    // handler or a destructor.
    QPointer<CDarIduruDlg> self(this);
    settings::setWriteFailureReporter([self](const QString& file) {
        QMetaObject::invokeMethod(qApp, [self, file] {
            if (self)
                prompter().inform(self, settings::writeFailureMessage(file));
        }, Qt::QueuedConnection);
    });
}

CDarIduruDlg::~CDarIduruDlg()
{
    qApp->removeEventFilter(this);
    settings::setWriteFailureReporter(nullptr);
    if (g_published.load() == this) {
        winsnd_set_loss_reporter(nullptr);
        removeTaskHooks();
        conUnpublish();
        setConsoleEventTarget(nullptr);
        conSetMailbox(nullptr);
        g_published.store(nullptr);
    }
    if (captionScreen_)
        UserScreenDisplay::setTaskTarget(nullptr);
}

CDarIduruDlg* CDarIduruDlg::published()
{
    return g_published.load();
}

void CDarIduruDlg::setRuntimeStarter(RuntimeStarter starter)
{
    runtimeStarter() = std::move(starter);
}

void CDarIduruDlg::setUseStenoForRun(int value)
{
    g_useStenoForRun.store(value < 0 ? -1 : value != 0 ? 1 : 0);
}

int CDarIduruDlg::useStenoForRun()
{
    return g_useStenoForRun.load();
}

void CDarIduruDlg::setWaitScale(double scale)
{
    g_waitScale.store(scale);
}

int CDarIduruDlg::callState() const
{
    return conContext().callState;
}

void CDarIduruDlg::sleepMs(int ms)
{
    const int scaled = int(ms * g_waitScale.load());
    if (scaled > 0)
        QThread::msleep(unsigned(scaled));
}

void CDarIduruDlg::startRuntime()
{
    // The runtime exists once per process.
    static std::once_flag once;
    std::call_once(once, [] {
        if (runtimeStarter())
            runtimeStarter()();
        else
            startRuntimeThread();
    });
}

int CDarIduruDlg::DoModal()
{
    if (!InitWindow())
        return QDialog::Rejected;
    return exec();
}

bool CDarIduruDlg::InitWindow()
{
    // Window icon: the program's own.
    setWindowIcon(programIcon());
    QApplication::setWindowIcon(programIcon());

    // The shared record starts from zero; the runtime and the tasks start.
    conContextReset();
    loginDialogOpen_ = false;
    startRuntime();

    captionScreen_ = new UserScreenDisplay(this);
    UserScreenDisplay::setTaskTarget(captionScreen_);

    // The configuration dialog lives as long as the window; building it reads
    // its settings and gives the captioner type to the console for LOGIN.
    config_ = std::make_unique<DlgConfig>(captionScreen_, reportLink_.get(), this);
    config_->onShortcutLengths = [this](int noise, int noVoice, int misuse, int answer) {
        // A word is held in at most 19 bytes; its length never says more.
        auto held = [](int n) { return n < 0 ? 0 : n > settings::kWordMax ? settings::kWordMax : n; };
        noiseWord_.length = held(noise);
        noVoiceWord_.length = held(noVoice);
        misuseWord_.length = held(misuse);
        answerWord_.length = held(answer);
    };

    versionBytes_[0] = uint8_t(QUILLON_VERSION_MAJOR);
    versionBytes_[1] = uint8_t(QUILLON_VERSION_MINOR);
    versionBytes_[2] = uint8_t(QUILLON_VERSION_PATCH);
    versionText_ = QStringLiteral("%1.%2.%3")
                       .arg(versionBytes_[0])
                       .arg(versionBytes_[1])
                       .arg(versionBytes_[2]);

    sleepMs(1000);
    startTimerById(TIMER_PUBLISH);

    // Controls in their starting state.
    enableControl(IDC_ANSWER, false);
    setButtonColors(IDC_ANSWER, kFaceInactive, kTextInactive);
    for (int id : {IDC_TXDATA, IDC_TYPING, IDC_NOVOICE, IDC_OLANG, IDC_NOISE, IDC_MISUSE,
                   IDC_REQUEST, IDC_HOLD, IDC_HO_CANCEL, IDC_RECORDED, IDC_INTERACTIVE, IDC_FRAUD})
        enableControl(id, false);
    setButtonColors(IDC_REQUEST, kFaceInactive, kTextInactive);
    setButtonColors(IDC_HOLD, kFaceInactive, kTextInactive);

    loadWindowSettings();
    if (g_useStenoForRun.load() >= 0)
        conContext().useStenoSoftware = g_useStenoForRun.load();
    // A stored position from another screen layout (or a damaged store)
    // could leave the window where nobody sees it ring: it then goes on the
    // primary screen. The stored values stay until the next Exit stores the
    // position the window really has.
    if (startup_.hasMainPosition()) {
        const QSize size = frameGeometry().size().isValid() ? frameGeometry().size() : sizeHint();
        move(placeOnSomeScreen(QPoint(startup_.mainHorizPos, startup_.mainVertPos), size));
    }

    FitToScreen();
    SetInputMode(0);

    loginCount_ = 0;
    if (conContext().loggedOut == 0) {
        if (!RunLoginDialog())
            return false;
    }

    SetLoggedOutTitle();
    ringFile_ = settings::ringFileName(myRingTone_);
    showCaptionerName();
    setControlText(IDC_INDICATOR, QStringLiteral("X"));
    field(IDC_LINK_STATUS)->SetBkColor(kRed);
    field(IDC_STENO_STATE)->SetBkColor(kRed);

    noticeCount_ = 0;
    paragraphLimit_ = 3;
    paragraphIdle_ = 0;
    paragraphDone_ = 0;
    setControlText(IDC_NOTICE, QStringLiteral("Notice Box"));
    focusControl(IDC_FOCUS_PARK);

    show();
    raise();
    // On another screen (moved there, or the screens changed) the window
    // fits that screen.
    if (QWindow* handle = windowHandle())
        connect(handle, &QWindow::screenChanged, this, [this] { FitToScreen(); });
    connect(qApp, &QGuiApplication::screenAdded, this, [this] { FitToScreen(); });
    if (QScreen* s = screen())
        connect(s, &QScreen::availableGeometryChanged, this, [this] { FitToScreen(); });

    noticeBox_ = new CDlgNoticeBox(this);

    captionScreen_->ApplyFormat();
    return true;
}

void CDarIduruDlg::loadWindowSettings()
{
    startup_ = settings::loadStartupSettings(true);
    storeStartupSettingsInContext(startup_);
    myPhoneNumber_ = startup_.myPhoneNumber;
    applyWindowSettings();
}

void CDarIduruDlg::reloadAfterConfig()
{
    settings::readWindowSettings(startup_);
    applyWindowSettings();
    ringFile_ = settings::ringFileName(myRingTone_);
    showCaptionerName();
}

// The window's copies of the settings it reads while it runs, taken from
// startup_ (at start-up, and again after the configuration dialog).
void CDarIduruDlg::applyWindowSettings()
{
    autoTransmitSpace_ = startup_.autoTransmitSpace;
    captionerType_ = startup_.captionerType;
    myRingTone_ = startup_.myRingTone;
    autoHideFlag_ = startup_.autoHideFlag;
    beepUnstableFlag_ = startup_.beepUnstableFlag;
    macNosiyVoice_ = startup_.macNosiyVoice;
    macNoVoice_ = startup_.macNoVoice;
    macMisuse_ = startup_.macMisuse;
    macAnswerCmd_ = startup_.macAnswerCmd;
    storeShortcutWords();
    // The agent task converts the stenography program's bytes by this type.
    conContext().captionerType = captionerType_;
}

void CDarIduruDlg::storeShortcutWords()
{
    // The shortcut words as the window compares them: at most 19 bytes.
    auto keep = [](const QString& word, ShortcutWord& out) {
        const QByteArray bytes = word.toUtf8().left(settings::kWordMax);
        std::memset(out.text, 0, sizeof out.text);
        std::memcpy(out.text, bytes.constData(), size_t(bytes.size()));
        out.length = int(bytes.size());
    };
    keep(macNosiyVoice_, noiseWord_);
    keep(macNoVoice_, noVoiceWord_);
    keep(macMisuse_, misuseWord_);
    keep(macAnswerCmd_, answerWord_);
}

void CDarIduruDlg::showCaptionerName()
{
    setControlText(IDC_STENO_STATE, settings::captionerShortName(captionerType_));
}

// ---- publication, hooks and the mailbox ---------------------------------------------
void CDarIduruDlg::Publish()
{
    stopWindowTimer(TIMER_PUBLISH);
    if (g_published.load() == this)
        return;
    static ConsoleMailbox mailbox;
    static std::once_flag mailboxOnce;
    std::call_once(mailboxOnce, [] { conMailboxInit(&mailbox); });
    conSetMailbox(&mailbox);
    g_published.store(this);
    installTaskHooks();
    setConsoleEventTarget(this);
    conPublish(this, uintptr_t(this));
    flushEarlyLog();
}

void CDarIduruDlg::flushEarlyLog()
{
    // Lines from before the log task ran reach the log now (or a moment
    // later, should the runtime still be starting).
    if (!earlyLogFlush() && ++earlyLogTries_ < 20)
        QTimer::singleShot(250, this, [this] { flushEarlyLog(); });
}

void CDarIduruDlg::installTaskHooks()
{
    hooks_.sendCaptionText = hookSendCaptionText;
    hooks_.setCaptionLights = hookSetCaptionLights;
    hooks_.appendCaptionScreen = hookAppendCaptionScreen;
    hooks_.reportCaptionBytes = captionReportHook;
    setCaptionReportTarget(reportLink_.get());
    conSetWindowHooks(&hooks_);
    winsnd_set_loss_reporter(reportSoundLoss);
}

void CDarIduruDlg::ShowSoundLoss(const QString& text)
{
    if (!noticeBox_)
        return;
    noticeBox_->AddMessage(text, QDateTime::currentDateTime(), QStringLiteral("Sound device"));
    noticeBox_->ShowBox();
}

void CDarIduruDlg::removeTaskHooks()
{
    conSetWindowHooks(nullptr);
    setCaptionReportTarget(nullptr);
}

// ---- buttons of the window itself --------------------------------------------------------
void CDarIduruDlg::OnConfig()
{
    if (config_)
        config_->RunModal();
    focusControl(IDC_FOCUS_PARK);
    reloadAfterConfig();
}

void CDarIduruDlg::OnCaptionScreen()
{
    if (captionScreen_)
        captionScreen_->ClearAndShow();
}

void CDarIduruDlg::OnTS3()
{
    capcSetCaState(CA_STATE_IN_SERVICE);
}

void CDarIduruDlg::OnExit()
{
    // The position is kept on every press, also when the exit is refused.
    const QRect frame = frameGeometry();
    settings::writeInt(settings::kInitialization, settings::kMainVertPos, frame.top());
    settings::writeInt(settings::kInitialization, settings::kMainHorizPos, frame.left());

    ConsoleContext& c = conContext();
    if (c.offerActive && c.callState != STATE_IN_SERVICE)
        return;
    if (!prompter().askYesNo(this, QStringLiteral("EXIT: Are you sure?")))
        return;
    if (c.loginState != LOGIN_STATE_NONE)
        soundPlayer().play(QStringLiteral("goodbye.wav"), SoundMode::Async);
    if (c.handoverState == HO_STATE_READY)
        capcTxHoEvent(5, 1);
    if (c.callState == STATE_IN_SERVICE) {
        SendCallReport();
        capcTxReleaseComplete();
    }
    capcTxLogout(c.userId, c.userIdLen);
    sleepMs(1500);
    exiting_ = true;
    settings::flush();
    done(QDialog::Accepted);
}

void CDarIduruDlg::closeEvent(QCloseEvent* e)
{
    // The close request ends the caption-report connection; then the
    // title-bar close takes the Exit path, and the window stays unless the
    // agent confirms there.
    if (reportLink_)
        reportLink_->close();
    e->ignore();
    if (!exiting_)
        OnExit();
}

void CDarIduruDlg::reject()
{
    // Esc minimises (handled as a key); the hidden cancel control never ends
    // the window.
}

void CDarIduruDlg::accept()
{
    // The default button is Exit: it runs through its handler only.
}
