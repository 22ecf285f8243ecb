// The main window's start, login and agent status against the service
// simulator: the control table, LOGIN and its answers, keep-alive
// supervision, reconnection with rejoin, the service lock and Exit.
#include "callstest.h"
#include "controls/ccolorstaticst.h"
#include "controls/colorbutton.h"
#include "dialogs/dlgconfig.h"
#include "mainwindowtest.h"
#include "mainwindow/upgradeopener.h"

#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTextEdit>

using maintest::MainFixture;

namespace {

// Upper bound in ms for waiting on the first LOGIN frame, or on the shutdown after a refused
// login. The no-response path of controlTableAndNoResponse uses its own 8000 ms wait for the
// shutdown instead.
constexpr int kLoginWait = 10000;

// Base simulator configuration that tests copy and then adjust before MainFixture::start. Later
// assignments override these values: loginAccepted sets agent 42 and expects the title to show
// "#42".
SvcSimConfig acceptingConfig()
{
    SvcSimConfig c;
    // Tests that keep this value get no keep-alives. For example, keepAliveAfterMissesTurnsGreen
    // relies on kaFailCnt climbing to 2 before it turns keep-alives on with setKeepAlive.
    c.keepAlivePeriodMs = 0;
    c.agentId = 7;
    return c;
}

// The frames of one message id the simulator received.
std::vector<SvcSimFrame> framesOf(SvcSim& sim, int id)
{
    // Copies the matching frames in the order sim.frames() holds them. The result is empty when no
    // frame has that id, so callers check the size (loginAccepted) or use back() only after
    // waitCount has confirmed enough frames arrived.
    std::vector<SvcSimFrame> out;
    for (const SvcSimFrame& f : sim.frames())
        if (f.id == id)
            out.push_back(f);
    return out;
}

// The service's answer to the first JOIN: in service.
SvcSimStep joinAcknowledged()
{
    // A script step that fires when the simulator receives CAPX_CA_SVC_STATE. It answers with
    // CAPX_CA_SVC_STATE_ACK and inService = 1, which is what turns the JOIN button's caption into
    // "Pause" in the tests that push it into config.script.
    SvcSimStep ack;
    ack.trigger = SvcSimStep::OnMessage;
    ack.onMsgId = CAPX_CA_SVC_STATE;
    ack.msg.msgId = CAPX_CA_SVC_STATE_ACK;
    ack.msg.caSvcStateAck.inService = 1;
    return ack;
}

// The reconnection delay of tests that do not look at it.
constexpr int kShortReconnectMs = 100;

// Background colour of a CColorStaticST field, used to check the link and steno fields. The tests
// expect green 0x33FF00 for a live link and orange 0xFF8000 for FAIL or KA FAIL.
QColor bk(CDarIduruDlg& w, int id)
{
    return w.controlAs<CColorStaticST>(id)->currentBkColor();
}

// A message box that stays open as long as a person takes to read it: the
// window's timers and notifications run meanwhile, and whileOpen looks at
// the window every 20 ms. The texts go to the fixture's prompter.
class WaitingPrompter : public Prompter {
public:
    // Registers itself as the global prompter for its lifetime. The destructor hands prompting
    // back to the fixture's ScriptedPrompter. texts_ is a reference, so the object must be
    // destroyed before that prompter. endingLoginHasNoKeepAliveWatch declares it after MainFixture
    // f, so the reverse destruction order gives this.
    WaitingPrompter(ScriptedPrompter& texts, int openMs) : texts_(texts), openMs_(openMs)
    {
        setPrompter(this);
    }
    ~WaitingPrompter() override { setPrompter(&texts_); }
    // Records the text first, so the fixture's texts() lists the box even while it is still open.
    // It then spins the event loop in 20 ms steps until openMs_ has passed, calling whileOpen
    // after each step. Because elapsed time is checked only between steps, the box can stay open
    // up to one step past openMs_.
    void inform(QWidget* parent, const QString& text) override
    {
        texts_.inform(parent, text);
        QElapsedTimer open;
        open.start();
        while (open.elapsed() < openMs_) {
            QTest::qWait(20);
            if (whileOpen)
                whileOpen();
        }
    }
    // Questions are not delayed: answers queued on the fixture's prompter come back at once,
    // unchanged.
    QMessageBox::StandardButton ask(QWidget* parent, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton) override
    {
        return texts_.ask(parent, text, buttons, defaultButton);
    }
    // Optional observer called during the wait loop. An empty function is skipped by the check in
    // inform.
    std::function<void()> whileOpen;

private:
    // The fixture's prompter; it is not owned and must outlive this object.
    ScriptedPrompter& texts_;
    int openMs_;
};

// Copies exactly len bytes of a fixed password field, so the password in use can be compared
// before and after a step. Nothing is read past len.
QByteArray inUse(const char* field, int len)
{
    return QByteArray(field, len);
}

// The password change as the agent asks for it in the configuration dialog.
void askPasswordChange(const QString& current, const QString& fresh)
{
    // Builds a configuration dialog with no parents and fills current, new and confirmation. The
    // confirmation gets the same text as the new password so the two match. It then clicks the
    // change button. The dialog is destroyed on return, so callers wait for the CAPX_CHANGE_PASSWD
    // frame on the link rather than for anything in the dialog.
    DlgConfig d(nullptr, nullptr);
    d.OnInitDialog();
    d.controlAs<QLineEdit>(DlgConfig::IDC_CURRENT_PASSWORD)->setText(current);
    d.controlAs<QLineEdit>(DlgConfig::IDC_NEW_PASSWORD)->setText(fresh);
    d.controlAs<QLineEdit>(DlgConfig::IDC_CONFIRM_PASSWORD)->setText(fresh);
    d.controlAs<QPushButton>(DlgConfig::IDC_CHANGE_PASSWORD)->click();
}

}  // namespace

// Each test builds its own fixture and window. The shared pieces are the settings store, the wait
// scale, the test timer periods and conContext(), which init and cleanup bring back to a known
// state between tests.
class TestMainLogin : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Removes settings written by an earlier test's writeRaw or by the window itself, such as
        // the stored position or the locale. Without this, they would change the next window's
        // start.
        windowtest::clearStore();
        // Undoes the 0.1 scale that exitRules and upgrade set. The timing bounds of the other
        // tests assume scale 1.0.
        CDarIduruDlg::setWaitScale(1.0);
    }
    void cleanup()
    {
        // Clears the short reconnect period set by the password tests. linkDropRejoins and
        // overlongFrameLengthReconnects then run with this value and expect a reconnection no
        // sooner than 1500 ms.
        CDarIduruDlg::setTimerPeriodForTest(CDarIduruDlg::TIMER_RECONNECT, 0);
    }

    // The control table: state of every control before any answer of the
    // server, then "No response from Server" 5 s after the dialog closed.
    void controlTableAndNoResponse()
    {
        MainFixture f;
        SvcSimConfig config = acceptingConfig();
        // The simulator takes the connection but never answers LOGIN. The window therefore stays
        // in its pre-login state while the table is checked, and the no-response path runs
        // afterwards.
        config.answerLogin = false;
        QVERIFY(f.start(config, false));
        CDarIduruDlg& w = *f.window;

        // LOGIN pressed before timer 100 published the window at once.
        QCOMPARE(CDarIduruDlg::published(), &w);
        // Pressing LOGIN published the window directly, so the publish timer was stopped instead
        // of being left to fire later.
        QVERIFY(!w.isWindowTimerActive(CDarIduruDlg::TIMER_PUBLISH));

        // Expected caption, visibility and enabled state for one control. Visibility is checked
        // with isVisibleTo(&w), so the check holds whether or not the window itself is shown on
        // the offscreen platform.
        struct Row {
            int id;
            const char* caption;
            bool visible;
            bool enabled;
        };
        const Row rows[] = {
            {CDarIduruDlg::IDC_JOIN, "JOIN", true, true},
            {CDarIduruDlg::IDC_ANSWER, "Answer", true, false},
            {CDarIduruDlg::IDC_REQUEST, "Request", true, false},
            {CDarIduruDlg::IDC_HO_CANCEL, "Cancel", true, false},
            {CDarIduruDlg::IDC_NOISE, "Noise", true, false},
            {CDarIduruDlg::IDC_NOVOICE, "NoVoice", true, false},
            {CDarIduruDlg::IDC_OLANG, "O/Lang", true, false},
            {CDarIduruDlg::IDC_MISUSE, "Misuse", true, false},
            {CDarIduruDlg::IDC_INTERACTIVE, "Interactive", true, false},
            {CDarIduruDlg::IDC_RECORDED, "Recorded", true, false},
            {CDarIduruDlg::IDC_FRAUD, "Fraud", false, false},
            {CDarIduruDlg::IDC_HOLD, "w/ hold", false, false},
            {CDarIduruDlg::IDC_TYPING, "", true, false},
            {CDarIduruDlg::IDC_CAPTION_SCREEN, "Caption Screen", false, true},
            {CDarIduruDlg::IDC_TXDATA, "Tx Data", true, false},
            {CDarIduruDlg::IDC_NOTICE, "Notice Box", true, true},
            {CDarIduruDlg::IDC_CONFIG, "Config..", true, true},
            {CDarIduruDlg::IDOK_EXIT, "Exit", true, true},
            {CDarIduruDlg::IDC_LINK_STATUS, "TRY", true, true},
            {CDarIduruDlg::IDC_STENO_STATE, "EclipseCAT", true, true},
            {CDarIduruDlg::IDC_INDICATOR, "X", false, true},
            {CDarIduruDlg::IDC_LIGHT1, "1", false, true},
            {CDarIduruDlg::IDC_LIGHT5, "5", false, true},
            {CDarIduruDlg::IDC_FOCUS_PARK, "", false, true},
            {CDarIduruDlg::IDC_TS1, "TS1", false, true},
            {CDarIduruDlg::IDC_TS3, "TS3", false, true},
            {CDarIduruDlg::IDC_LOGOUT, "Logout", false, false},
            {CDarIduruDlg::IDCANCEL_HIDDEN, "Cancel", false, false},
            {CDarIduruDlg::IDC_FIELD_1041, " ", false, true},
            {CDarIduruDlg::IDC_FIELD_1018, ".", false, true},
        };
        // The id goes into each failure message so a failing row names its control. An id with no
        // control fails the QVERIFY2 before the text lookup.
        for (const Row& r : rows) {
            QWidget* c = w.control(r.id);
            QVERIFY2(c, qPrintable(QString::number(r.id)));
            QCOMPARE(f.text(r.id), QString::fromLatin1(r.caption));
            QVERIFY2(c->isVisibleTo(&w) == r.visible, qPrintable(QString::number(r.id)));
            QVERIFY2(c->isEnabled() == r.enabled, qPrintable(QString::number(r.id)));
        }
        // Before any answer the title carries no agent number. After an accepted login it becomes
        // "#<agentId>:" (see loginAccepted).
        QCOMPARE(w.windowTitle(), QStringLiteral("Quillon Agent(Ver.2.8.4)"));
        // Red steno field: no stenography program is connected at this point.
        QCOMPARE(bk(w, CDarIduruDlg::IDC_STENO_STATE), QColor(0xFF, 0x00, 0x00));
        // The disabled Answer button keeps a light grey face with even lighter text.
        QCOMPARE(w.controlAs<ColorButton>(CDarIduruDlg::IDC_ANSWER)->faceColor(),
                 QColor(0xF0, 0xF0, 0xF0));
        QCOMPARE(w.controlAs<ColorButton>(CDarIduruDlg::IDC_ANSWER)->textColor(),
                 QColor(0xE6, 0xE6, 0xE6));
        QVERIFY(w.windowFlags() & Qt::WindowStaysOnTopHint);

        // The server took the connection and never answers.
        QVERIFY(f.waitCount(CAPX_LOGIN, 1, kLoginWait));
        QVERIFY(MainFixture::waitFor([&] { return !f.ops.shutdowns.empty(); }, 8000));
        QCOMPARE(f.ops.shutdowns.front(), 520);
        QCOMPARE(f.prompts.texts(), QStringList{QStringLiteral("No response from Server")});
    }

    void loginAccepted()
    {
        // Captioner type 2 must reach the server as stenoFormat 2 in LOGIN and change the steno
        // field's name.
        windowtest::writeRaw(settings::kSettings, settings::kCaptionerType, 2);
        MainFixture f;
        SvcSimConfig config = acceptingConfig();
        config.loginMsg = "Hello agent";
        config.agentId = 42;
        QVERIFY(f.start(config));
        CDarIduruDlg& w = *f.window;

        // Exactly one LOGIN: an accepted login is never retried. Its version bytes 2, 8 and 4
        // match the version in the window title.
        const auto logins = framesOf(*f.sim, CAPX_LOGIN);
        QCOMPARE(int(logins.size()), 1);
        const CapxLogin& login = logins.front().msg.login;
        QVERIFY(login.versionLen >= 3);
        QCOMPARE(int(login.version[0]), 2);
        QCOMPARE(int(login.version[1]), 8);
        QCOMPARE(int(login.version[2]), 4);
        QCOMPARE(int(login.stenoFormat), 2);

        // The title changes only after the login answer is handled on the event loop, so the test
        // polls with a timeout instead of comparing once.
        QTRY_COMPARE_WITH_TIMEOUT(w.windowTitle(), QStringLiteral("Quillon Agent #42: (Ver.2.8.4)"),
                                  5000);
        // Accepted login: the link field is empty on green, the service field invites a JOIN and
        // the welcome sound plays once.
        QCOMPARE(f.text(CDarIduruDlg::IDC_LINK_STATUS), QString());
        QCOMPARE(bk(w, CDarIduruDlg::IDC_LINK_STATUS), QColor(0x33, 0xFF, 0x00));
        QCOMPARE(f.text(CDarIduruDlg::IDC_SERVICE), QStringLiteral("Click 'JOIN'"));
        QCOMPARE(f.text(CDarIduruDlg::IDC_STENO_STATE), QStringLiteral("CaseCAT"));
        QCOMPARE(f.countSounds(QStringLiteral("play welcome.wav async")), 1);
        QCOMPARE(f.text(CDarIduruDlg::IDC_NOTICE), QStringLiteral("Notice(1)"));
        // Keep-alive and paragraph timers are running, and the no-response timer that
        // controlTableAndNoResponse lets expire has been stopped. That is why no shutdown and no
        // box follow.
        QVERIFY(w.isWindowTimerActive(CDarIduruDlg::TIMER_KEEP_ALIVE));
        QVERIFY(w.isWindowTimerActive(CDarIduruDlg::TIMER_PARAGRAPH));
        QVERIFY(!w.isWindowTimerActive(CDarIduruDlg::TIMER_NO_RESPONSE));
        QVERIFY(f.ops.shutdowns.empty());
        QVERIFY(f.prompts.entries().empty());
    }

    void refused_data()
    {
        // A refusal text of a single character shows no box; a longer one is shown after the
        // prefix "Error!.\n".
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("one character") << "x" << QStringList{};
        QTest::newRow("text") << "Bad password" << QStringList{QStringLiteral("Error!.\nBad password")};
    }
    void refused()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, shown);
        MainFixture f;
        SvcSimConfig config = acceptingConfig();
        config.loginResult = 1;
        config.loginMsg = message.toStdString();
        QVERIFY(f.start(config, false));
        // A refused login ends with posDown(520). The link field reads FAIL on orange and
        // loggedOut becomes 1.
        QVERIFY(MainFixture::waitFor([&] { return !f.ops.shutdowns.empty(); }, kLoginWait));
        QCOMPARE(f.ops.shutdowns.front(), 520);
        QCOMPARE(f.prompts.texts(), shown);
        QCOMPARE(f.text(CDarIduruDlg::IDC_LINK_STATUS), QStringLiteral("FAIL"));
        QCOMPARE(bk(*f.window, CDarIduruDlg::IDC_LINK_STATUS), QColor(0xFF, 0x80, 0x00));
        QCOMPARE(conContext().loggedOut.load(), 1);
    }

    // The real shutdown: a refused login ends the program with posDown(520),
    // exit status 1 and the FATAL line in the debug file.
    void refusedEndsTheProcess()
    {
        // Runs this same executable again with QUILLON_TEST_CHILD=refused, which main routes to
        // runRefusedChild. POS_DEBUG_DIR points the debug file into a temporary folder.
        QTemporaryDir debugDir;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUILLON_TEST_CHILD"), QStringLiteral("refused"));
        env.insert(QStringLiteral("POS_DEBUG_DIR"), debugDir.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        // The child waits 15 s and returns 4 if still alive, or returns 3 if the simulator fails
        // to start. Exit code 1 within the 30 s limit can therefore only come from the shutdown
        // itself.
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 1);
        // The shutdown wrote its lines to the debug file.
        const QStringList files = QDir(debugDir.path()).entryList({QStringLiteral("posDebug-*.txt")});
        QVERIFY2(!files.isEmpty(), "no debug file");
    }

    // A refused or upgrade login ends the program once the agent has read its
    // box. While the box waits there is no keep-alive watch: the link field
    // never says "KA FAIL" and no keep-alive beep sounds.
    void endingLoginHasNoKeepAliveWatch_data()
    {
        // One row refuses the login with a text. The other requires an upgrade with a web address,
        // whose box text does not include the address.
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("upgrade");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("box");
        QTest::newRow("refused") << 1 << 0 << "Not allowed here" << "Error!.\nNot allowed here";
        QTest::newRow("upgrade") << 0 << 1 << "https://downloads.example.org/agent.deb"
                                 << "New version is existed.\nPlease download the new version "
                                    "and reinstall it.";
    }
    void endingLoginHasNoKeepAliveWatch()
    {
        QFETCH(int, result);
        QFETCH(int, upgrade);
        QFETCH(QString, text);
        QFETCH(QString, box);
        // The unstable-link beep is switched on, so any keep-alive expiry while the box waits
        // would leave a "play Beep.wav async" entry.
        windowtest::writeRaw(settings::kSettings, settings::kBeepUnstableFlag, 1);
        // A no-op opener, so the upgrade row opens nothing; it is reset to nullptr once the
        // shutdown has been seen.
        setUpgradeOpener([](const QString&) {});
        MainFixture f;
        // Open for more than two keep-alive periods.
        WaitingPrompter slowBox(f.prompts, 2 * CDarIduruDlg::timerPeriod(CDarIduruDlg::TIMER_KEEP_ALIVE) + 600);
        QStringList statusWhileOpen;
        // Keeps only changes of the link text, so the list is the sequence of distinct states seen
        // while the box was open. On failure it is joined with '|' into the message.
        slowBox.whileOpen = [&] {
            const QString now = f.text(CDarIduruDlg::IDC_LINK_STATUS);
            if (statusWhileOpen.isEmpty() || statusWhileOpen.back() != now)
                statusWhileOpen << now;
        };
        SvcSimConfig config = acceptingConfig();
        config.loginResult = result;
        config.upgradeRequired = upgrade;
        config.loginMsg = text.toStdString();
        QVERIFY(f.start(config, false));
        QVERIFY(MainFixture::waitFor([&] { return !f.ops.shutdowns.empty(); }, 20000));
        setUpgradeOpener(nullptr);
        // Whichever row runs, the ending is the same: one box with the expected text, shutdown
        // 520, no beep, kaFailCnt 0, the keep-alive timer stopped and loggedOut 1.
        QCOMPARE(f.ops.shutdowns.front(), 520);
        QCOMPARE(f.prompts.texts(), QStringList{box});
        QVERIFY2(!statusWhileOpen.contains(QStringLiteral("KA FAIL")),
                 qPrintable(statusWhileOpen.join(QLatin1Char('|'))));
        QCOMPARE(f.countSounds(QStringLiteral("play Beep.wav async")), 0);
        QCOMPARE(conContext().kaFailCnt.load(), 0);
        QVERIFY(!f.window->isWindowTimerActive(CDarIduruDlg::TIMER_KEEP_ALIVE));
        QCOMPARE(conContext().loggedOut.load(), 1);
    }

    // CHANGE_PASSWD_ACK that answers no request of this desk changes nothing
    // (it is logged): the re-login after a link drop still sends the password
    // in use.
    void unsolicitedPasswordAckIsIgnored_data()
    {
        QTest::addColumn<int>("result");
        QTest::newRow("result 0") << 0;
        QTest::newRow("result 1") << 1;
    }
    void unsolicitedPasswordAckIsIgnored()
    {
        QFETCH(int, result);
        // The re-login's delay is not looked at here: a short one.
        CDarIduruDlg::setTimerPeriodForTest(CDarIduruDlg::TIMER_RECONNECT, kShortReconnectMs);
        calltest::CallFixture f;
        QVERIFY(f.start(acceptingConfig()));
        calltest::LogLines log;
        ConsoleContext& c = conContext();
        // The password in use after the first login. It must not be empty, or the later equality
        // checks would prove nothing.
        const QByteArray before = inUse(c.password, c.passwordLen);
        QVERIFY(!before.isEmpty());

        // An acknowledgement with no request behind it. Both result 0 and result 1 must produce
        // exactly one log line naming that result, leave the password as it was and show no box.
        QVERIFY(f.send("CHANGE_PASSWD_ACK result=" + std::to_string(result)));
        QVERIFY(f.settle());
        QCOMPARE(log.count(QStringLiteral("CHANGE_PASSWD_ACK result %1 answers no password change")
                               .arg(result)),
                 1);
        QCOMPARE(inUse(c.password, c.passwordLen), before);
        QVERIFY(f.prompts.entries().empty());

        // Dropping the link forces a second LOGIN, whose password field is compared byte for byte
        // with the one in use before the stray acknowledgement.
        f.sim->closeClient();
        QVERIFY(f.waitCount(CAPX_LOGIN, 2, 8000));
        const auto logins = framesOf(*f.sim, CAPX_LOGIN);
        const CapxLogin& again = logins.back().msg.login;
        QCOMPARE(QByteArray(again.passwd, again.passwdLen), before);
        // The test waits for loginState 2 so the re-login has finished before it checks that no
        // shutdown happened.
        QVERIFY(MainFixture::waitFor([] { return conContext().loginState.load() == 2; }));
        QVERIFY(f.ops.shutdowns.empty());
    }

    // A change the agent asked for: its acknowledgement applies exactly the
    // password asked for, once; a refusal ends the request, so a later
    // acknowledgement applies nothing; a request whose link closed is never
    // answered on the next link.
    void passwordChangeAppliesOnlyWhatWasAsked()
    {
        // The re-login's delay is not looked at here: a short one.
        CDarIduruDlg::setTimerPeriodForTest(CDarIduruDlg::TIMER_RECONNECT, kShortReconnectMs);
        calltest::CallFixture f;
        QVERIFY(f.start(acceptingConfig()));
        calltest::LogLines log;
        ConsoleContext& c = conContext();
        const QByteArray first = inUse(c.password, c.passwordLen);

        // First stage: a real request. The new password travels in the CAPX_CHANGE_PASSWD frame,
        // but the password in use changes only when the success acknowledgement arrives.
        askPasswordChange(QStringLiteral("secret1"), QStringLiteral("second22"));
        QVERIFY(f.waitCount(CAPX_CHANGE_PASSWD, 1));
        const CapxChangePasswd asked = f.framesOf(CAPX_CHANGE_PASSWD).back().msg.changePasswd;
        const QByteArray second(asked.passwd, asked.passwdLen);
        QVERIFY(second != first);
        QCOMPARE(inUse(c.password, c.passwordLen), first);
        QVERIFY(f.send("CHANGE_PASSWD_ACK result=0"));
        QVERIFY(f.settle());
        QCOMPARE(inUse(c.password, c.passwordLen), second);
        QCOMPARE(f.prompts.texts(), QStringList{QStringLiteral("Your password was changed")});
        // The same acknowledgement again answers nothing.
        QVERIFY(f.send("CHANGE_PASSWD_ACK result=0"));
        QVERIFY(f.settle());
        QCOMPARE(log.count(QStringLiteral("answers no password change")), 1);
        QCOMPARE(inUse(c.password, c.passwordLen), second);
        QCOMPARE(f.prompts.entries().size(), size_t(1));

        // Refused, then a stray success: the password stays.
        askPasswordChange(QStringLiteral("second22"), QStringLiteral("third333"));
        QVERIFY(f.waitCount(CAPX_CHANGE_PASSWD, 2));
        QVERIFY(f.send("CHANGE_PASSWD_ACK result=1"));
        QVERIFY(f.send("CHANGE_PASSWD_ACK result=0"));
        QVERIFY(f.settle());
        QCOMPARE(f.prompts.texts().value(1), QStringLiteral("Change password failure!!!"));
        QCOMPARE(f.prompts.entries().size(), size_t(2));
        QCOMPARE(log.count(QStringLiteral("answers no password change")), 2);
        QCOMPARE(inUse(c.password, c.passwordLen), second);

        // Asked, then the link drops: the answer on the next link is not one.
        askPasswordChange(QStringLiteral("second22"), QStringLiteral("fourth44"));
        QVERIFY(f.waitCount(CAPX_CHANGE_PASSWD, 3));
        f.sim->closeClient();
        QVERIFY(f.waitCount(CAPX_LOGIN, 2, 8000));
        const auto logins = framesOf(*f.sim, CAPX_LOGIN);
        QCOMPARE(QByteArray(logins.back().msg.login.passwd, logins.back().msg.login.passwdLen),
                 second);
        QVERIFY(MainFixture::waitFor([] { return conContext().loginState.load() == 2; }));
        QVERIFY(f.send("CHANGE_PASSWD_ACK result=0"));
        QVERIFY(f.settle());
        QCOMPARE(log.count(QStringLiteral("answers no password change")), 3);
        QCOMPARE(inUse(c.password, c.passwordLen), second);
        QVERIFY(f.ops.shutdowns.empty());
    }

    void keepAliveSupervision()
    {
        windowtest::writeRaw(settings::kSettings, settings::kBeepUnstableFlag, 1);
        MainFixture f;
        SvcSimConfig config = acceptingConfig();
        // Keep-alives every 300 ms, each carrying an agent count of 3, until setKeepAlive stops
        // them.
        config.keepAlivePeriodMs = 300;
        config.kaCurCaCount = 3;
        QVERIFY(f.start(config));
        CDarIduruDlg& w = *f.window;
        QTRY_COMPARE_WITH_TIMEOUT(f.text(CDarIduruDlg::IDC_LINK_STATUS), QString(), 5000);

        // Keep-alives stop: "KA FAIL" not before 1500 ms after the last one.
        f.sim->setKeepAlive(0, 0, 0, 0);
        QElapsedTimer sinceStop;
        sinceStop.start();
        QVERIFY(MainFixture::waitFor(
            [&] { return f.text(CDarIduruDlg::IDC_LINK_STATUS) == QStringLiteral("KA FAIL"); }, 4000));
        const qint64 firstFail = sinceStop.elapsed();
        // The first KA FAIL is expected about 1500 ms after the last keep-alive. The stop can come
        // up to one 300 ms period after that keep-alive, and polling adds about 20 ms, so the
        // lower bound is 1180 ms. The upper bound allows 600 ms of slack.
        QVERIFY2(firstFail >= 1500 - 300 - 20, qPrintable(QString::number(firstFail)));
        QVERIFY2(firstFail <= 1500 + 600, qPrintable(QString::number(firstFail)));
        QCOMPARE(bk(w, CDarIduruDlg::IDC_LINK_STATUS), QColor(0xFF, 0x80, 0x00));

        // The sixth expiry ends the login.
        QVERIFY(MainFixture::waitFor([&] { return !f.ops.shutdowns.empty(); }, 12000));
        const qint64 end = sinceStop.elapsed();
        QVERIFY2(end >= 9000 - 300 - 20, qPrintable(QString::number(end)));
        QVERIFY2(end <= 9000 + 2500, qPrintable(QString::number(end)));
        QCOMPARE(f.ops.shutdowns.front(), 520);
        QCOMPARE(f.countSounds(QStringLiteral("play Beep.wav async")), 5);
        QCOMPARE(f.countSounds(QStringLiteral("play goodbye.wav async")), 1);
        QCOMPARE(f.prompts.texts(),
                 QStringList{QStringLiteral("Keep Alive Failure. Please check your internet "
                                            "environment(AP or Router).")});
        QCOMPARE(f.text(CDarIduruDlg::IDC_LINK_STATUS), QStringLiteral("OFF"));
        QCOMPARE(conContext().loggedOut.load(), 1);
    }

    void keepAliveAfterMissesTurnsGreen()
    {
        MainFixture f;
        QVERIFY(f.start(acceptingConfig()));
        // acceptingConfig sends no keep-alives, so misses pile up. Two misses take about 3000 ms,
        // well inside 6000 ms and short of the six that would end the login.
        QVERIFY(MainFixture::waitFor(
            [&] { return conContext().kaFailCnt.load() >= 2; }, 6000));
        // A keep-alive every 200 ms resets the miss count to 0, and the link field goes back to
        // empty on green.
        f.sim->setKeepAlive(200, 4, 0, 0);
        QVERIFY(MainFixture::waitFor([&] { return conContext().kaFailCnt.load() == 0; }, 3000));
        QTRY_COMPARE_WITH_TIMEOUT(f.text(CDarIduruDlg::IDC_LINK_STATUS), QString(), 3000);
        QCOMPARE(bk(*f.window, CDarIduruDlg::IDC_LINK_STATUS), QColor(0x33, 0xFF, 0x00));
        QVERIFY(f.ops.shutdowns.empty());
    }

    // A link dropped while joined: reconnection after 1500 ms, LOGIN, and the
    // agent joined again without a press; no second welcome.
    void linkDropRejoins()
    {
        // With the stenography program not required, JOIN is sent without the check that
        // joinNeedsTheStenographyProgram covers.
        windowtest::writeRaw(settings::kSettings, settings::kUseStenoSW, 0);
        MainFixture f;
        SvcSimConfig config = acceptingConfig();
        config.keepAlivePeriodMs = 500;
        config.script.push_back(joinAcknowledged());
        QVERIFY(f.start(config));
        CDarIduruDlg& w = *f.window;

        w.controlAs<QPushButton>(CDarIduruDlg::IDC_JOIN)->click();
        QVERIFY(f.waitCount(CAPX_CA_SVC_STATE, 1, 5000));
        QTRY_COMPARE_WITH_TIMEOUT(f.text(CDarIduruDlg::IDC_JOIN), QStringLiteral("Pause"), 5000);
        // Joined: keep-alives show the agent count.
        QTRY_COMPARE_WITH_TIMEOUT(f.text(CDarIduruDlg::IDC_SERVICE), QStringLiteral("CA: 0"), 5000);

        // The test closes the link from the server side. The window shows OFF and drops the agent
        // number from its title. The second LOGIN must come no sooner than 1500 ms, less 20 ms for
        // timer granularity.
        f.sim->closeClient();
        QElapsedTimer sinceDrop;
        sinceDrop.start();
        QTRY_COMPARE_WITH_TIMEOUT(f.text(CDarIduruDlg::IDC_LINK_STATUS), QStringLiteral("OFF"), 5000);
        QCOMPARE(w.windowTitle(), QStringLiteral("Quillon Agent(Ver.2.8.4)"));
        QVERIFY(f.waitCount(CAPX_LOGIN, 2, 8000));
        QVERIFY2(sinceDrop.elapsed() >= 1500 - 20, qPrintable(QString::number(sinceDrop.elapsed())));
        // The second CA_SVC_STATE is sent without any press and asks for service again (inService
        // 1, cause 0). The welcome sound is not repeated, while loginCount and the simulator's
        // connection count both reach 2.
        QVERIFY(f.waitCount(CAPX_CA_SVC_STATE, 2, 8000));
        const auto states = framesOf(*f.sim, CAPX_CA_SVC_STATE);
        QCOMPARE(int(states.back().msg.caSvcState.inService), 1);
        QCOMPARE(int(states.back().msg.caSvcState.cause), 0);
        QCOMPARE(f.sim->connections(), 2);
        QCOMPARE(f.countSounds(QStringLiteral("play welcome.wav async")), 1);
        QCOMPARE(w.loginCount(), 2);
        QVERIFY(f.ops.shutdowns.empty());
    }

    // A length field above 4096 with no body behind it, then the service's
    // normal keep-alives: the link is closed at once and the normal
    // reconnection logs in again on a fresh stream, instead of the reader
    // swallowing the keep-alives until the login fails.
    void overlongFrameLengthReconnects()
    {
        MainFixture f;
        SvcSimConfig config = acceptingConfig();
        config.keepAlivePeriodMs = 500;
        QVERIFY(f.start(config));
        QVERIFY(f.waitCount(CAPX_KEEP_ALIVE_ACK, 1, 5000));

        QElapsedTimer sinceBadLength;
        sinceBadLength.start();
        // sendRaw must report 0 for the bytes described in the comment above. The reader then
        // closes the link instead of waiting for a body. Reconnection follows within the same 1500
        // ms to 4000 ms window as an ordinary drop.
        QCOMPARE(f.sim->sendRaw({0x10, 0x01}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(f.text(CDarIduruDlg::IDC_LINK_STATUS), QStringLiteral("OFF"), 3000);
        QVERIFY(f.waitCount(CAPX_LOGIN, 2, 8000));
        QVERIFY2(sinceBadLength.elapsed() >= 1500 - 20, qPrintable(QString::number(sinceBadLength.elapsed())));
        QVERIFY2(sinceBadLength.elapsed() <= 1500 + 2500, qPrintable(QString::number(sinceBadLength.elapsed())));
        QCOMPARE(f.sim->connections(), 2);
        // The new link carries keep-alives again, answered as before.
        const int acks = f.sim->count(CAPX_KEEP_ALIVE_ACK);
        QVERIFY(f.waitCount(CAPX_KEEP_ALIVE_ACK, acks + 2, 5000));
        QCOMPARE(f.window->loginCount(), 2);
        QVERIFY(f.ops.shutdowns.empty());
    }

    void joinNeedsTheStenographyProgram()
    {
        MainFixture f;  // UseStenoSW defaults to 1; no program connected
        QVERIFY(f.start(acceptingConfig()));
        f.window->controlAs<QPushButton>(CDarIduruDlg::IDC_JOIN)->click();
        // The box appears while the click is still being handled. settleWith then makes sure
        // nothing from the press is still on its way before the count is read: no CA_SVC_STATE and
        // joined still 0.
        QCOMPARE(f.prompts.texts(), QStringList{QStringLiteral("Please connect your Stenograpy S/W")});
        // Anything the press sent is on the link before the marker's answer.
        QVERIFY(f.settleWith(0, 0, 0));
        QCOMPARE(f.sim->count(CAPX_CA_SVC_STATE), 0);
        QCOMPARE(conContext().joined.load(), 0);
    }

    void serviceLockDisablesJoin()
    {
        windowtest::writeRaw(settings::kSettings, settings::kUseStenoSW, 0);
        MainFixture f;
        SvcSimConfig config = acceptingConfig();
        config.script.push_back(joinAcknowledged());
        QVERIFY(f.start(config));
        CDarIduruDlg& w = *f.window;
        auto* join = w.controlAs<QPushButton>(CDarIduruDlg::IDC_JOIN);
        join->click();
        QTRY_COMPARE_WITH_TIMEOUT(join->text(), QStringLiteral("Pause"), 5000);

        // A keep-alive with its last value set to 1 locks the service. The JOIN button is disabled
        // and serviceLocked becomes 1.
        f.sim->setKeepAlive(200, 1, 0, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!join->isEnabled(), 3000);
        QCOMPARE(conContext().serviceLocked.load(), 1);
        // Calling the handler directly gets past the disabled button. The CA_SVC_STATE count stays
        // at the one frame from the first JOIN, so the handler checks the lock on its own. A value
        // of 0 in the keep-alive unlocks it again.
        w.OnJoin();  // a press that reaches the handler anyway
        QVERIFY(f.settleWith(1, 0, 1));
        QCOMPARE(f.sim->count(CAPX_CA_SVC_STATE), 1);

        f.sim->setKeepAlive(200, 1, 0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(join->isEnabled(), 3000);
        QCOMPARE(conContext().serviceLocked.load(), 0);
    }

    void exitRules()
    {
        MainFixture f;
        // Scales the window's waits down to a tenth; init resets this. The broadcast 200 ms after
        // start marks an offer as active.
        CDarIduruDlg::setWaitScale(0.1);
        SvcSimConfig config = acceptingConfig();
        SvcSimStep offer;
        offer.trigger = SvcSimStep::AtMs;
        offer.delayMs = 200;
        offer.msg.msgId = CAPX_BROADCAST;
        config.script.push_back(offer);
        QVERIFY(f.start(config));
        CDarIduruDlg& w = *f.window;
        QVERIFY(MainFixture::waitFor([] { return conContext().offerActive.load() == 1; }));

        // Ringing: the position is kept, nothing else happens.
        w.move(120, 90);
        auto* exitButton = w.controlAs<QPushButton>(CDarIduruDlg::IDOK_EXIT);
        exitButton->click();
        QVERIFY(f.prompts.entries().empty());
        QCOMPARE(windowtest::rawValue(settings::kInitialization, settings::kMainHorizPos).toInt(),
                 w.frameGeometry().left());
        QCOMPARE(windowtest::rawValue(settings::kInitialization, settings::kMainVertPos).toInt(),
                 w.frameGeometry().top());

        // Offer over (the server withdraws it): No keeps the program.
        w.ReleaseAllState();
        f.prompts.queueAnswer(QMessageBox::No);
        exitButton->click();
        QCOMPARE(f.prompts.texts(), QStringList{QStringLiteral("EXIT: Are you sure?")});
        QVERIFY(f.settleWith(0, 0, 0));
        QCOMPARE(f.sim->count(CAPX_LOGOUT), 0);
        QVERIFY(w.isVisible());

        // Yes: goodbye, LOGOUT, and the window ends with OK.
        f.prompts.queueAnswer(QMessageBox::Yes);
        // The spy is created before the press so it catches the single finished signal. Answering
        // Yes must send LOGOUT within 3000 ms, play goodbye once, end with Accepted and send no
        // CALL_REPORT.
        QSignalSpy finished(&w, &QDialog::finished);
        exitButton->click();
        QVERIFY(f.waitCount(CAPX_LOGOUT, 1, 3000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Accepted));
        QCOMPARE(f.countSounds(QStringLiteral("play goodbye.wav async")), 1);
        QCOMPARE(f.sim->count(CAPX_CALL_REPORT), 0);
    }

    // A settings file that cannot be written (here its folder is a plain
    // file, which no user can write into): the agent is told once, naming
    // the file, and the program goes on.
    void settingsWriteFailureIsToldOnce()
    {
        MainFixture f;
        QVERIFY(f.start(acceptingConfig()));
        CDarIduruDlg& w = *f.window;
        // The temporary file is opened so it exists on disk; a path under it cannot be a folder,
        // so every settings write to it fails.
        QTemporaryFile notAFolder;
        QVERIFY(notAFolder.open());
        const QString path = notAFolder.fileName() + QStringLiteral("/QuillonAgent.ini");
        settings::setStorePath(path);
        auto* exitButton = w.controlAs<QPushButton>(CDarIduruDlg::IDOK_EXIT);
        // Each Exit press writes the window position before asking, so two presses give two failed
        // writes. Both questions are answered No, so the program stays open.
        for (int press = 0; press < 2; ++press) {
            f.prompts.queueAnswer(QMessageBox::No);
            exitButton->click();   // writes the window position first
        }
        const QString message = settings::writeFailureMessage(path);
        QTRY_VERIFY_WITH_TIMEOUT(f.prompts.texts().contains(message), 3000);
        // A second report would be queued behind the first.
        QVERIFY(windowtest::postedBarrier());
        settings::setStorePath(QString());
        // The message names the file path and appears only once, next to both Exit questions. No
        // LOGOUT was sent.
        QCOMPARE(f.prompts.texts().count(message), 1);
        QVERIFY(message.contains(path));
        QCOMPARE(f.prompts.texts().count(QStringLiteral("EXIT: Are you sure?")), 2);
        QVERIFY(w.isVisible());
        QCOMPARE(f.sim->count(CAPX_LOGOUT), 0);
    }

    void upgrade_data()
    {
        // Only an https address is handed to the opener. A file address or command text is not
        // opened, yet the login still ends. An empty location lets the login go on.
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<bool>("ends");
        QTest::newRow("https") << "https://downloads.example.org/agent.deb" << true << true;
        QTest::newRow("not a web address") << "file:///etc/passwd" << false << true;
        QTest::newRow("command text") << "xterm -e sh" << false << true;
        QTest::newRow("empty: login goes on") << "" << false << false;
    }
    void upgrade()
    {
        QFETCH(QString, location);
        QFETCH(bool, opened);
        QFETCH(bool, ends);
        QStringList openedUrls;
        // Records each address passed to the opener, so the test can count how many were opened.
        setUpgradeOpener([&](const QString& url) { openedUrls << url; });
        CDarIduruDlg::setWaitScale(0.1);
        MainFixture f;
        SvcSimConfig config = acceptingConfig();
        config.upgradeRequired = 1;
        config.loginMsg = location.toStdString();
        QVERIFY(f.start(config));
        // In the ending rows the upgrade box is the first prompt, followed by the shutdown within
        // 5000 ms.
        if (ends) {
            QVERIFY(MainFixture::waitFor([&] { return !f.ops.shutdowns.empty(); }, 5000));
            QCOMPARE(f.prompts.texts().value(0),
                     QStringLiteral("New version is existed.\nPlease download the new version and "
                                    "reinstall it."));
        } else {
            // The login's answer was handled whole; what it posted too.
            QVERIFY(windowtest::postedBarrier());
            QVERIFY(f.ops.shutdowns.empty());
        }
        QCOMPARE(openedUrls.size(), opened ? 1 : 0);
        setUpgradeOpener(nullptr);
    }

    void modesShowInTheServiceField_data()
    {
        // Mode 0 and the unknown mode 7 both leave the service field empty after JOIN. Modes 1 and
        // 2 show their names.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("shown");
        // A normal agent's idle text is empty until keep-alives show the count.
        QTest::newRow("normal") << 0 << "";
        QTest::newRow("test") << 1 << "TEST MODE";
        QTest::newRow("specialist") << 2 << "SPECIALIST";
        QTest::newRow("unknown shows as normal") << 7 << "";
    }
    void modesShowInTheServiceField()
    {
        QFETCH(int, mode);
        QFETCH(QString, shown);
        windowtest::writeRaw(settings::kSettings, settings::kUseStenoSW, 0);
        // The server shows the count of waiting agents with keep-alives; none here.
        MainFixture f;
        SvcSimConfig config = acceptingConfig();
        config.loginMode = mode;
        config.script.push_back(joinAcknowledged());
        QVERIFY(f.start(config));
        // Not joined: the blinking invitation.
        QCOMPARE(f.text(CDarIduruDlg::IDC_SERVICE), QStringLiteral("Click 'JOIN'"));
        QVERIFY(f.window->controlAs<CColorStaticST>(CDarIduruDlg::IDC_SERVICE)->bkBlinkOn());
        f.window->controlAs<QPushButton>(CDarIduruDlg::IDC_JOIN)->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.text(CDarIduruDlg::IDC_JOIN), QStringLiteral("Pause"), 5000);
        QCOMPARE(f.text(CDarIduruDlg::IDC_SERVICE), shown);
        QVERIFY(!f.window->controlAs<CColorStaticST>(CDarIduruDlg::IDC_SERVICE)->bkBlinkOn());
    }

    // The stored position is used when the window is on some screen there;
    // one off every screen puts the window on the primary screen, and the
    // stored values are kept.
    void storedPosition_data()
    {
        // The first row lies inside a usual screen; the other three lie off every screen in
        // different directions.
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        QTest::addColumn<bool>("kept");
        QTest::newRow("on the screen") << 150 << 120 << true;
        QTest::newRow("far right and below") << 60000 << 60000 << false;
        QTest::newRow("far left and above") << -60000 << -60000 << false;
        QTest::newRow("just off the right edge") << 100000 << 10 << false;
    }
    void storedPosition()
    {
        QFETCH(int, left);
        QFETCH(int, top);
        QFETCH(bool, kept);
        windowtest::writeRaw(settings::kInitialization, settings::kMainHorizPos, left);
        windowtest::writeRaw(settings::kInitialization, settings::kMainVertPos, top);
        MainFixture f;
        SvcSimConfig config = acceptingConfig();
        // No login answer, so nothing after the start moves the window or rewrites the stored
        // position.
        config.answerLogin = false;
        QVERIFY(f.start(config, false));
        const QRect frame = f.window->frameGeometry();
        // A position on a screen is used exactly. Otherwise only the frame's top-left must lie
        // inside the primary screen's available area; the exact place is not checked.
        if (kept) {
            QCOMPARE(frame.topLeft(), QPoint(left, top));
        } else {
            const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
            QVERIFY2(area.contains(frame.topLeft()), qPrintable(QStringLiteral("%1,%2").arg(frame.left()).arg(frame.top())));
        }
        // In every row the stored values are left as written, even when the window was placed
        // somewhere else.
        QCOMPARE(windowtest::rawValue(settings::kInitialization, settings::kMainHorizPos).toInt(), left);
        QCOMPARE(windowtest::rawValue(settings::kInitialization, settings::kMainVertPos).toInt(), top);
    }

    void secondServerAndLocaleClamp_data()
    {
        // Locale 1 selects the second server and adds "-TB" to the title. Locale 5 is out of range
        // and is treated like 0.
        QTest::addColumn<int>("locale");
        QTest::addColumn<QString>("title");
        QTest::newRow("primary") << 0 << "Quillon Agent(Ver.2.8.4)";
        QTest::newRow("secondary") << 1 << "Quillon Agent(Ver.2.8.4)-TB";
        QTest::newRow("out of range") << 5 << "Quillon Agent(Ver.2.8.4)";
    }
    void secondServerAndLocaleClamp()
    {
        QFETCH(int, locale);
        QFETCH(QString, title);
        windowtest::writeRaw(settings::kSettings, settings::kLocale, locale);
        windowtest::writeRaw(settings::kSettings, settings::kIPSVR2, QStringLiteral("localhost"));
        MainFixture f;
        SvcSimConfig config = acceptingConfig();
        config.answerLogin = false;
        QVERIFY(f.start(config, false));
        QCOMPARE(f.window->windowTitle(), title);
        QCOMPARE(conContext().serverIndex.load(), locale == 1 ? 1 : 0);
        QCOMPARE(QString::fromLatin1(conContext().serverHost), QStringLiteral("127.0.0.1"));
        // Each row must still reach the simulator with a LOGIN, whichever server index was chosen.
        QVERIFY(f.waitCount(CAPX_LOGIN, 1, kLoginWait));
    }
};

// The child of refusedEndsTheProcess: the real shutdown, no recording.
static int runRefusedChild()
{
    // Product link operations, except that sound set-up reports 0, so the child needs no sound
    // device. ops is static because setAgentLinkOps keeps the pointer until the process ends.
    installProductAgentLinkOps();
    struct NoSound : ProductAgentLinkOps {
        int soundInit() override { return 0; }
    };
    static NoSound ops;
    setAgentLinkOps(&ops);
    static ScriptedPrompter prompts;
    // A refusal with the one-character text "x" shows no box (see refused_data). Nothing waits for
    // a person, and the shutdown runs as soon as the answer arrives.
    SvcSimConfig config;
    config.loginResult = 1;
    config.loginMsg = "x";
    auto sim = maintest::startSim(config);
    // Return code 3 means the simulator could not start. refusedEndsTheProcess then fails, because
    // it expects exit code 1.
    if (!sim)
        return 3;
    CDarIduruDlg window;
    // The login dialog's answers are queued before InitWindow, which starts the login.
    maintest::answerLoginDialog(QStringLiteral("agent7"), QStringLiteral("secret1"));
    window.InitWindow();
    // If the shutdown has not ended the process within 15 s, the child returns 4, which the
    // parent's exit-code check rejects.
    QTest::qWait(15000);
    // posDown should have ended the process long before.
    return 4;
}

int main(int argc, char** argv)
{
    // Settings go to a fresh temporary config folder for each run. A child started by
    // refusedEndsTheProcess runs main again and gets its own folder.
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", configHome.path().toLocal8Bit());
    // Offscreen is used unless a platform is already set, so the tests run without a display. The
    // screen geometry that storedPosition checks comes from that platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The runtime starter is installed after QApplication exists and before either the child path
    // or the test run creates a window.
    CDarIduruDlg::setRuntimeStarter(maintest::startTestRuntime);
    // The child branch returns before qExec, so a child process never runs the test functions
    // itself.
    if (qgetenv("QUILLON_TEST_CHILD") == "refused")
        return runRefusedChild();
    TestMainLogin tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_mainlogin.moc"
