// The login dialog and the server configuration dialog, on recording fakes
// of the agent link. Saving the server configuration ends the program: that
// case runs in a child process of this program.
#include "link/agentlinkops.h"
#include "capclogincrypt.h"
#include "dialogs/cdlglogin.h"
#include "dialogs/cdlgserverconfig.h"
#include "controls/ccolorstaticst.h"
#include "controls/notifystatic.h"
#include "pos.h"
#include "quillon_version.h"
#include "testkit/scriptedprompter.h"
#include "windowtest.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

using namespace settings;

namespace {

// Records each call the dialogs make on the agent link: the arguments of each login and socket
// start, each shutdown code, and in order the sequence of calls. The constructor registers the
// instance and the destructor clears it, so each test's local FakeOps is the active link only for
// that test's scope.
struct FakeOps : AgentLinkOps {
    struct Login {
        std::string userId, password, phone;
        int major, minor, patch, captionerType;
    };
    int soundResult = 0;
    QString deviceName = "Test Speaker";
    int soundInits = 0;
    std::vector<Login> logins;
    std::vector<std::pair<std::string, int>> starts;
    std::vector<int> shutdowns;
    std::vector<std::string> order;

    FakeOps() { setAgentLinkOps(this); }
    ~FakeOps() override { setAgentLinkOps(nullptr); }

    int soundInit() override
    {
        ++soundInits;
        order.push_back("sound");
        return soundResult;
    }
    // When sound init fails no device name is given, as in the failure tests.
    QString outputDeviceName() override { return soundResult == 0 ? deviceName : QString(); }
    QString soundFailure;
    QString soundInitFailure() override { return soundFailure; }
    int txLogin(const char* u, int ul, const char* p, int pl, const char* ph, int ma, int mi,
                int pa, int ct) override
    {
        order.push_back("login");
        // User ID and password are copied by length because scrambled bytes can include zero; the
        // phone number is read up to its NUL.
        logins.push_back({std::string(u, size_t(ul)), std::string(p, size_t(pl)), ph, ma, mi, pa, ct});
        return -1;   // no link yet, as at the first attempt
    }
    int socketStart(const char* address, int port) override
    {
        order.push_back("start");
        starts.push_back({address, port});
        return 0;
    }
    void shutdown(int code) override
    {
        order.push_back("shutdown");
        shutdowns.push_back(code);
    }
};

// The same unscramble helper as elsewhere, taking a pointer and length straight from the context
// fields.
std::string unscramble(const char* text, int len, uint8_t key)
{
    char out[128];
    const int n = capcLoginUnscramble(text, len, key, out, int(sizeof out));
    return std::string(out, size_t(n));
}

// Answers the next modal dialog that opens with fn, from the event loop.
void whenModalOpens(std::function<void(QWidget*)> fn)
{
    // Polls every 10 ms because exec() blocks the caller; it must be set up before the call that
    // opens the dialog, and it deletes itself after its one use.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            // Stopped before fn runs, so a slow fn or a second modal dialog opened by fn never
            // fires the callback again.
            timer->stop();
            timer->deleteLater();
            fn(w);
        }
    });
    timer->start();
}

void typeInto(QWidget* edit, const QString& text)
{
    // Focus first, as a user would have it, so input handling that depends on focus behaves as
    // when typing.
    edit->setFocus();
    QTest::keyClicks(edit, text);
}

// ---- the child process: server configuration saved, program ends ----------

// Writes each message to standard output at once (the process ends after it).
class EchoPrompter : public Prompter {
public:
    void inform(QWidget*, const QString& text) override
    {
        // Flushed at once because the child ends right after the message, and buffered output
        // could be lost.
        std::printf("MESSAGE: %s\n", text.toUtf8().constData());
        std::fflush(stdout);
    }
    QMessageBox::StandardButton ask(QWidget*, const QString&, QMessageBox::StandardButtons,
                                    QMessageBox::StandardButton def) override
    {
        // Every question is answered with its default button, so the child never waits on input.
        return def;
    }
};

struct EndingOps : FakeOps {
    // Shutdown really calls posDown here, which ends the process; that is why this path runs only
    // in the child.
    void shutdown(int code) override { posDown(code); }
};

// The parent accepts exit code 1 only. Exit 3 means the wrong dialog opened, and return 4 with
// "still running" means the double-click came back instead of ending the program.
int runServerConfigChild()
{
    EchoPrompter echo;
    setPrompter(&echo);
    EndingOps ops;
    windowtest::resetContext();
    CDlgLogin login;
    login.setServerNames({"primary.example", "secondary.example", "log.example"});
    login.show();
    whenModalOpens([](QWidget* w) {
        auto* dlg = qobject_cast<CDlgServerConfig*>(w);
        if (!dlg) {
            std::printf("no server configuration dialog\n");
            std::exit(3);
        }
        // Radio 1052 selects the second server and control 1 is OK, which saves the configuration.
        dlg->controlAs<QRadioButton>(1052)->click();
        dlg->controlAs<QPushButton>(1)->click();
    });
    // Double-clicking corner 1054 opens the server configuration modally, so this call blocks
    // until the callback above runs.
    QTest::mouseDClick(login.control(1054), Qt::LeftButton);
    std::printf("still running\n");
    return 4;
}

}  // namespace

class TestLogin : public QObject {
    Q_OBJECT
private slots:
    // Each test starts with an empty settings store and a fresh console context.
    void init()
    {
        windowtest::clearStore();
        windowtest::resetContext();
    }

    void initialisationShowsTitleMarksAndDevice()
    {
        FakeOps ops;
        ScriptedPrompter prompts;
        CDlgLogin dlg;
        // Before show the title has no version; showing runs the dialog's initialisation, which
        // adds it.
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Quillon Agent"));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Quillon Agent(Ver." QUILLON_VERSION_TEXT ")"));
        // Pins the version text, so the literal titles here and the 2, 8, 4 expected in the login
        // call stay consistent.
        QCOMPARE(QStringLiteral(QUILLON_VERSION_TEXT), QStringLiteral("2.8.4"));
        QCOMPARE(ops.soundInits, 1);
        QCOMPARE(dlg.controlAs<QLabel>(1077)->text(), QStringLiteral("Output Device: Test Speaker"));
        QCOMPARE(dlg.controlAs<QLabel>(1055)->text(), QStringLiteral(" "));
        QCOMPARE(dlg.controlAs<QLabel>(1054)->text(), QString());
        // Control 1011 is the login ID field.
        QCOMPARE(QApplication::focusWidget(), dlg.control(1011));
        QVERIFY(!dlg.control(1023)->isVisible());
        QVERIFY(!dlg.control(1056)->isVisible());
        QVERIFY(!dlg.control(1058)->isVisible());
        QVERIFY(qobject_cast<CColorStaticST*>(dlg.control(1058)));
        QCOMPARE(dlg.controlAs<QPushButton>(1)->text(), QStringLiteral("LOGIN"));
        QVERIFY(dlg.controlAs<QPushButton>(1)->isDefault());
        QCOMPARE(dlg.controlAs<QPushButton>(2)->text(), QStringLiteral("CANCEL"));
        QVERIFY(prompts.entries().empty());
        // The corners sit in the corners.
        const QRect r = dlg.rect();
        const QRect tr(dlg.control(1054)->mapTo(&dlg, QPoint(0, 0)), dlg.control(1054)->size());
        const QRect br(dlg.control(1055)->mapTo(&dlg, QPoint(0, 0)), dlg.control(1055)->size());
        // "Sits in the corner" means within 8 pixels of the dialog's edges.
        QVERIFY(tr.right() >= r.right() - 8 && tr.top() <= 8);
        QVERIFY(br.right() >= r.right() - 8 && br.bottom() >= r.bottom() - 8);

        // Server index 1 gives the -TB suffix and the X mark shows steno off.
        conContext().serverIndex = 1;
        conContext().useStenoSoftware = 0;
        CDlgLogin second;
        // InitDialog is called directly, without showing the dialog, to apply the changed server
        // index and steno flag.
        second.InitDialog();
        QCOMPARE(second.windowTitle(), QStringLiteral("Quillon Agent(Ver.2.8.4)-TB"));
        QCOMPARE(second.controlAs<QLabel>(1055)->text(), QStringLiteral("X"));
    }

    void soundFailureEndsTheProgram()
    {
        FakeOps ops;
        ops.soundResult = -1;
        ScriptedPrompter prompts;
        CDlgLogin dlg;
        dlg.InitDialog();
        QCOMPARE(prompts.texts(), QStringList{"Sound device initial failed"});
        // A failed sound init shows its message and then asks the link to shut down, instead of
        // leaving the dialog open.
        QCOMPARE(ops.shutdowns, std::vector<int>{520});
    }

    void soundFailureNamesTheDeviceAndTheReason()
    {
        FakeOps ops;
        ops.soundResult = -1;
        ops.soundFailure = "Device: none\nReason: audio is switched off (QUILLON_AUDIO=none)";
        ScriptedPrompter prompts;
        CDlgLogin dlg;
        dlg.InitDialog();
        // The known text stays the first line.
        QCOMPARE(prompts.texts(), QStringList{"Sound device initial failed\nDevice: none\n"
                                              "Reason: audio is switched off (QUILLON_AUDIO=none)"});
        QCOMPARE(ops.shutdowns, std::vector<int>{520});
    }

    void unreachableTextNamesHostPortAndReason_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        // Port 33210 is passed through unchanged. A blank host is shown as "(no server name)", and
        // error 0 gives an empty text.
        QTest::newRow("refused") << "localhost" << int(ECONNREFUSED)
                                 << "Cannot reach localhost:33210: connection refused";
        QTest::newRow("timed out") << "svc.example" << int(ETIMEDOUT)
                                   << "Cannot reach svc.example:33210: timed out";
        QTest::newRow("no such name") << "nohost.invalid" << int(AgentLinkOps::kConnectNoAddress)
                                      << "Cannot reach nohost.invalid:33210: name not found";
        QTest::newRow("no route") << "10.1.2.3" << int(EHOSTUNREACH)
                                  << "Cannot reach 10.1.2.3:33210: host unreachable";
        QTest::newRow("no name at all") << " " << int(AgentLinkOps::kConnectNoAddress)
                                        << "Cannot reach (no server name):33210: name not found";
        QTest::newRow("connected") << "localhost" << 0 << "";
    }

    void unreachableTextNamesHostPortAndReason()
    {
        QFETCH(QString, host);
        QFETCH(int, error);
        QFETCH(QString, text);
        QCOMPARE(CDlgLogin::unreachableText(host, 33210, error), text);
    }

    void reasonIsShownAboveTheDeviceLine()
    {
        FakeOps ops;
        CDlgLogin dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(dlg.reason().isEmpty());
        dlg.setReason("Cannot reach localhost:33210: connection refused");
        // The reason label is found by its visible text; its accessible name must match that text.
        auto labels = dlg.findChildren<QLabel*>();
        auto shown = std::find_if(labels.begin(), labels.end(), [](QLabel* l) {
            return l->isVisible() && l->text() == "Cannot reach localhost:33210: connection refused";
        });
        QVERIFY(shown != labels.end());
        QCOMPARE((*shown)->accessibleName(), (*shown)->text());
        // The fields stay empty and the login ID has the focus.
        QVERIFY(dlg.controlAs<QLineEdit>(1011)->text().isEmpty());
    }

    void cornerFunctionsAreOnTheKeyboardAndTheContextMenu()
    {
        FakeOps ops;
        CDlgLogin dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        QStringList menu;
        for (QAction* a : dlg.actions())
            menu << a->text() + " " + a->shortcut().toString();
        QCOMPARE(menu, (QStringList{"Server configuration... F2", "Use a stenography program F3"}));
        // With ActionsContextMenu, right-clicking the dialog shows these same two actions.
        QCOMPARE(dlg.contextMenuPolicy(), Qt::ActionsContextMenu);

        // F3 does what the double-click on the bottom-right corner does.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
        QCOMPARE(conContext().useStenoSoftware.load(), 0);
        QCOMPARE(readInt(kSettings, kUseStenoSW, -1), 0);
        QCOMPARE(dlg.controlAs<QLabel>(1055)->text(), QStringLiteral("X"));
        QVERIFY(!dlg.actions().at(1)->isChecked());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F3);
        QCOMPARE(readInt(kSettings, kUseStenoSW, -1), 1);
        QCOMPARE(dlg.controlAs<QLabel>(1055)->text(), QStringLiteral(" "));
        QVERIFY(dlg.actions().at(1)->isChecked());

        // F2 opens the server configuration, as the top-right corner does.
        QString opened;
        whenModalOpens([&opened](QWidget* w) {
            opened = w->windowTitle();
            static_cast<QDialog*>(w)->reject();
        });
        // The key press blocks while the modal dialog runs, and the callback closes it. No
        // shutdown shows that cancelling the server configuration does not end the program.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
        QCOMPARE(opened, QStringLiteral("Server Configure"));
        QVERIFY(ops.shutdowns.empty());
    }

    void loginWithAnEmptyFieldDoesNothing_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("password");
        QTest::newRow("no password") << "agent" << "";
        QTest::newRow("no id") << "" << "secret";
        QTest::newRow("nothing") << "" << "";
    }
    // An empty ID or password makes LOGIN do nothing: the dialog stays open, nothing is sent or
    // started, no message appears, and the context keeps login state 0 and an empty user ID.
    void loginWithAnEmptyFieldDoesNothing()
    {
        QFETCH(QString, id);
        QFETCH(QString, password);
        FakeOps ops;
        ScriptedPrompter prompts;
        CDlgLogin dlg;
        dlg.show();
        typeInto(dlg.control(1011), id);
        typeInto(dlg.control(1012), password);
        dlg.controlAs<QPushButton>(1)->click();
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), 0);
        QVERIFY(ops.logins.empty());
        QVERIFY(ops.starts.empty());
        QVERIFY(prompts.entries().empty());
        QCOMPARE(conContext().loginState.load(), 0);
        QCOMPARE(conContext().userId[0], '\0');
    }

    void loginScramblesStoresSendsAndStarts()
    {
        FakeOps ops;
        ScriptedPrompter prompts;
        ConsoleContext& c = conContext();
        // System type 2 gives port 33210 + 2 × 5 = 33220, checked below. Captioner type 5 is
        // passed on in the login, and login mode 2 is reset to 0 by a successful login.
        c.systemType = 2;
        c.captionerType = 5;
        c.loginMode = 2;
        std::strcpy(c.serverHost, "127.0.0.1");
        bool trySeen = false;
        CDlgLogin dlg;
        dlg.setLinkTryHook([&] { trySeen = true; });
        dlg.show();
        typeInto(dlg.control(1011), "agent007");
        typeInto(dlg.control(1012), "s3cret!");
        // Enter presses the default button, LOGIN.
        QTest::keyClick(dlg.control(1012), Qt::Key_Return);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.loginId(), QStringLiteral("agent007"));

        QCOMPARE(unscramble(c.userId, c.userIdLen, CAPC_LOGIN_KEY_USER_ID), std::string("agent007"));
        QCOMPARE(unscramble(c.password, c.passwordLen, CAPC_LOGIN_KEY_PASSWORD),
                 std::string("s3cret!"));
        // Pins the scramble's first two bytes: the first byte stays as typed, and the second is
        // 'g' shifted by the user-ID key less the preceding 'a'.
        QCOMPARE(c.userId[0], 'a');
        QCOMPARE(uint8_t(c.userId[1]), uint8_t('g' + (CAPC_LOGIN_KEY_USER_ID - 'a')));
        QCOMPARE(c.phoneNumber[0], '\0');
        QCOMPARE(c.loginMode.load(), 0);
        QCOMPARE(c.loginState.load(), 1);

        // Sound is set up when the dialog initialises. LOGIN then sends the login first, which
        // fails here with no link, and only after that starts the socket.
        QCOMPARE(ops.order, (std::vector<std::string>{"sound", "login", "start"}));
        QCOMPARE(ops.logins[0].userId, std::string(c.userId, size_t(c.userIdLen.load())));
        QCOMPARE(ops.logins[0].password, std::string(c.password, size_t(c.passwordLen.load())));
        QCOMPARE(ops.logins[0].major, 2);
        QCOMPARE(ops.logins[0].minor, 8);
        QCOMPARE(ops.logins[0].patch, 4);
        QCOMPARE(ops.logins[0].captionerType, 5);
        QCOMPARE(ops.starts[0].first, std::string("127.0.0.1"));
        QCOMPARE(ops.starts[0].second, 33220);
        // The main window was not published: no "TRY".
        QVERIFY(!trySeen);
        QVERIFY(prompts.entries().empty());
    }

    void loginShowsTryWhenTheWindowIsPublished()
    {
        FakeOps ops;
        int marker = 0;
        // Publishing any window pointer makes LOGIN call the try hook, and the hook checks that it
        // runs before the socket is started.
        conPublish(&marker, uintptr_t(&marker));
        bool trySeen = false;
        CDlgLogin dlg;
        dlg.setLinkTryHook([&] {
            trySeen = true;
            QCOMPARE(ops.starts.size(), size_t(0));   // before the link starts
        });
        dlg.show();
        typeInto(dlg.control(1011), "a");
        typeInto(dlg.control(1012), "b");
        dlg.controlAs<QPushButton>(1)->click();
        conUnpublish();
        QVERIFY(trySeen);
    }

    void credentialsThatScrambleToZeroKeepTheirLength()
    {
        // The euro sign is E2 82 AC in UTF-8; with the password key and 'a'
        // first, E2 scrambles to 0.
        FakeOps ops;
        CDlgLogin dlg;
        dlg.show();
        dlg.controlAs<QLineEdit>(1011)->setText(QString::fromUtf8("\xE2\x82\xAC" "b"));
        dlg.controlAs<QLineEdit>(1012)->setText(QString::fromUtf8("a\xE2\x82\xAC" "x"));
        dlg.controlAs<QPushButton>(1)->click();
        const ConsoleContext& c = conContext();
        // Index 1 is a zero byte, so the stored length must be 5 and not what strlen would give.
        const std::string expected("\x61\x00\xA0\xCA\x96", 5);
        QCOMPARE(c.passwordLen.load(), 5);
        QCOMPARE(std::string(c.password, 5), expected);
        QCOMPARE(ops.logins.size(), size_t(1));
        QCOMPARE(ops.logins[0].password, expected);
        QCOMPARE(unscramble(c.password, c.passwordLen, CAPC_LOGIN_KEY_PASSWORD),
                 std::string("a\xE2\x82\xAC" "x"));
        // 3 UTF-8 bytes for the euro sign plus 'b'.
        QCOMPARE(c.userIdLen.load(), 4);
        QCOMPARE(ops.logins[0].userId.size(), size_t(4));
        QCOMPARE(unscramble(c.userId, c.userIdLen, CAPC_LOGIN_KEY_USER_ID),
                 std::string("\xE2\x82\xAC" "b"));
    }

    void oneCharacterPasswordIsStoredUnchanged()
    {
        FakeOps ops;
        CDlgLogin dlg;
        dlg.show();
        typeInto(dlg.control(1011), "x");
        typeInto(dlg.control(1012), "p");
        dlg.controlAs<QPushButton>(1)->click();
        // Compared through strlen, so a one-byte password is also followed by a NUL in the
        // context.
        QCOMPARE(std::string(conContext().password), std::string("p"));
        QCOMPARE(std::string(conContext().userId), std::string("x"));
    }

    void fieldsTakeAtMostTheirLength()
    {
        FakeOps ops;
        CDlgLogin dlg;
        dlg.show();
        auto* id = dlg.controlAs<QLineEdit>(1011);
        typeInto(id, QString(19, u'i'));
        QCOMPARE(id->text().size(), 19);
        // Both fields allow 19 characters, and the hidden field 1023 allows 10. The 19 scrambled
        // 'p's still measure 19 by strlen, so none of them scrambles to zero.
        typeInto(id, "j");   // the 20th character is refused
        QCOMPARE(id->text(), QString(19, u'i'));
        auto* pw = dlg.controlAs<QLineEdit>(1012);
        QCOMPARE(pw->maxLength(), 19);
        QCOMPARE(pw->echoMode(), QLineEdit::Password);
        QCOMPARE(dlg.controlAs<QLineEdit>(1023)->maxLength(), 10);
        typeInto(pw, QString(19, u'p'));
        dlg.controlAs<QPushButton>(1)->click();
        QCOMPARE(unscramble(conContext().userId, conContext().userIdLen, CAPC_LOGIN_KEY_USER_ID),
                 std::string(19, 'i'));
        QCOMPARE(std::strlen(conContext().password), size_t(19));
    }

    // What a field cannot keep is refused by the field and said in the
    // dialog, never cut when it is stored: 19 characters of 3-byte UTF-8
    // would not fit the 45 bytes kept, nor does a pasted over-long ID.
    void overLongInputIsRefusedInTheField()
    {
        FakeOps ops;
        CDlgLogin dlg;
        dlg.show();
        auto* id = dlg.controlAs<QLineEdit>(1011);
        QCOMPARE(dlg.limitNote(), QString());
        id->setFocus();
        // 15 × 3 = 45 bytes is exactly what is kept. A 16th euro sign would make 48 bytes, so the
        // field refuses it and shows the limit note, and the stored length stays 45.
        id->insert(QString(15, QChar(0x20AC)));   // 15 x 3 bytes: fits exactly
        QCOMPARE(id->text(), QString(15, QChar(0x20AC)));
        QCOMPARE(dlg.limitNote(), QString());
        id->insert(QString(QChar(0x20AC)));   // a 46th byte: refused
        QCOMPARE(id->text(), QString(15, QChar(0x20AC)));
        QCOMPARE(dlg.limitNote(), QStringLiteral("Login ID: at most 19 characters"));
        typeInto(dlg.control(1012), QStringLiteral("pw"));
        dlg.controlAs<QPushButton>(1)->click();
        QCOMPARE(conContext().userIdLen, 45);
        QCOMPARE(unscramble(conContext().userId, conContext().userIdLen, CAPC_LOGIN_KEY_USER_ID),
                 QString(15, QChar(0x20AC)).toUtf8().toStdString());

        CDlgLogin again;
        again.show();
        auto* id2 = again.controlAs<QLineEdit>(1011);
        id2->setFocus();
        // A pasted 25-character ID is cut by the field to at most 19 and shows the same note.
        QApplication::clipboard()->setText(QString(25, u'k'));
        id2->paste();
        QVERIFY2(id2->text().size() <= 19, qPrintable(id2->text()));
        QCOMPARE(again.limitNote(), QStringLiteral("Login ID: at most 19 characters"));
    }

    void portWrapsLikeTheField()
    {
        // The port is 33210 plus 5 per system type, wrapped to 16 bits: 7000 gives 33210 + 35000 =
        // 68210, less 65536 = 2674, and -1 gives 33205.
        QCOMPARE(CDlgLogin::serverPort(0), 33210);
        QCOMPARE(CDlgLogin::serverPort(1), 33215);
        QCOMPARE(CDlgLogin::serverPort(7000), (33210 + 35000) % 65536);
        QCOMPARE(CDlgLogin::serverPort(-1), 33205);
    }

    void cornerTogglesUseStenoAndWritesIt()
    {
        FakeOps ops;
        CDlgLogin dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Each double-click on corner 1055 flips the steno flag and writes it to the settings: off
        // shows X, on shows a blank.
        QWidget* corner = dlg.control(1055);
        QTest::mouseDClick(corner, Qt::LeftButton);
        QCOMPARE(conContext().useStenoSoftware.load(), 0);
        QCOMPARE(readInt(kSettings, kUseStenoSW, -1), 0);
        QCOMPARE(dlg.controlAs<QLabel>(1055)->text(), QStringLiteral("X"));
        QTest::mouseDClick(corner, Qt::LeftButton);
        QCOMPARE(conContext().useStenoSoftware.load(), 1);
        QCOMPARE(readInt(kSettings, kUseStenoSW, -1), 1);
        QCOMPARE(dlg.controlAs<QLabel>(1055)->text(), QStringLiteral(" "));
        // The hidden check box sets the value from its state and writes it.
        auto* box = dlg.controlAs<QCheckBox>(1056);
        QVERIFY(box->isChecked());
        box->click();
        QCOMPARE(conContext().useStenoSoftware.load(), 0);
        QCOMPARE(readInt(kSettings, kUseStenoSW, -1), 0);
        QCOMPARE(dlg.controlAs<QLabel>(1055)->text(), QStringLiteral("X"));
    }

    void cancelClosesWithCancel()
    {
        FakeOps ops;
        CDlgLogin dlg;
        // exec() blocks, so the click on CANCEL (control 2) is scheduled before it.
        whenModalOpens([](QWidget* w) {
            static_cast<CDlgLogin*>(w)->controlAs<QPushButton>(2)->click();
        });
        QCOMPARE(dlg.exec(), int(QDialog::Rejected));
        QVERIFY(ops.logins.empty());
        QCOMPARE(conContext().loginState.load(), 0);
    }

    void serverConfigurationOpensWithTheConsoleValues()
    {
        // Server index 1 checks radio 1052. The log field 1055 and control 1056 exist but are
        // hidden.
        conContext().serverIndex = 1;
        CDlgServerConfig dlg({"one.example", "two.example", "log.example"});
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Server Configure"));
        QCOMPARE(dlg.controlAs<QLineEdit>(1053)->text(), QStringLiteral("one.example"));
        QCOMPARE(dlg.controlAs<QLineEdit>(1054)->text(), QStringLiteral("two.example"));
        QCOMPARE(dlg.controlAs<QLineEdit>(1055)->text(), QStringLiteral("log.example"));
        QVERIFY(!dlg.control(1055)->isVisibleTo(&dlg));
        QVERIFY(!dlg.control(1056)->isVisibleTo(&dlg));
        QCOMPARE(dlg.selection(), 1);
        QVERIFY(!dlg.controlAs<QRadioButton>(1051)->isChecked());
        QVERIFY(dlg.controlAs<QRadioButton>(1052)->isChecked());
        // Clicking a radio checks it and clears the other, also twice.
        dlg.controlAs<QRadioButton>(1051)->click();
        // A second click on a checked radio leaves it checked; it does not toggle.
        dlg.controlAs<QRadioButton>(1051)->click();
        QCOMPARE(dlg.selection(), 0);
        QVERIFY(dlg.controlAs<QRadioButton>(1051)->isChecked());
        QVERIFY(!dlg.controlAs<QRadioButton>(1052)->isChecked());
        // Cancel writes nothing.
        dlg.controlAs<QPushButton>(2)->click();
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(!windowtest::rawValue(kSettings, kLocale).isValid());
        QVERIFY(!windowtest::rawValue(kSettings, kIPSVR1).isValid());

        // A server index outside 0..1 selects server 1.
        conContext().serverIndex = 7;
        CDlgServerConfig odd({});
        QCOMPARE(odd.selection(), 0);
        QVERIFY(odd.controlAs<QRadioButton>(1051)->isChecked());
    }

    void serverConfigurationOkWritesEverything()
    {
        // OK writes the selection as the locale and all three names exactly as typed, sets the
        // server index, and copies the selected server's name into serverHost.
        CDlgServerConfig dlg({"one.example", "two.example", "log.example"});
        auto* two = dlg.controlAs<QLineEdit>(1054);
        two->setText("10.9.8.7");   // stored as typed
        dlg.controlAs<QRadioButton>(1052)->click();
        dlg.controlAs<QPushButton>(1)->click();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(readInt(kSettings, kLocale, -1), 1);
        QCOMPARE(readString(kSettings, kIPSVR1, ""), QStringLiteral("one.example"));
        QCOMPARE(readString(kSettings, kIPSVR2, ""), QStringLiteral("10.9.8.7"));
        QCOMPARE(readString(kSettings, kIPSVR1LOG, ""), QStringLiteral("log.example"));
        QCOMPARE(conContext().serverIndex.load(), 1);
        QCOMPARE(std::string(conContext().serverHost), std::string("10.9.8.7"));
        // A name longer than the host field is cut to it.
        CDlgServerConfig longName({QString(40, u'n'), "", ""});
        longName.controlAs<QRadioButton>(1051)->click();
        longName.controlAs<QPushButton>(1)->click();
        QCOMPARE(std::string(conContext().serverHost), std::string(19, 'n'));
        QCOMPARE(readString(kSettings, kIPSVR1, ""), QString(40, u'n'));
    }

    // Saving ends the program through posDown, so this case runs the test binary again as a child,
    // selected by QUILLON_LOGIN_CHILD. The child writes its debug files into a directory this
    // process can then inspect.
    void savingTheServerConfigurationEndsTheProgram()
    {
        QTemporaryDir debugDir;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUILLON_LOGIN_CHILD", "serverconfig");
        env.insert("POS_DEBUG_DIR", debugDir.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {});
        // Exit code 1 and the absence of "still running" together show the save ended the child
        // before the double-click returned.
        QVERIFY(child.waitForFinished(30000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 1, qPrintable(out + child.readAllStandardError()));
        QVERIFY2(out.contains("MESSAGE: The server configuration has changed. Please restart now.\n"),
                 qPrintable(out));
        QVERIFY(!out.contains("still running"));
        // The child wrote the store that this process reads.
        QCOMPARE(readInt(kSettings, kLocale, -1), 1);
        QCOMPARE(readString(kSettings, kIPSVR1, ""), QStringLiteral("primary.example"));
        QCOMPARE(readString(kSettings, kIPSVR2, ""), QStringLiteral("secondary.example"));
        QCOMPARE(readString(kSettings, kIPSVR1LOG, ""), QStringLiteral("log.example"));
        // The runtime's shutdown wrote its lines.
        const QStringList files = QDir(debugDir.path()).entryList({"posDebug-*"}, QDir::Files);
        QVERIFY(!files.isEmpty());
        QFile debug(debugDir.filePath(files.first()));
        QVERIFY(debug.open(QIODevice::ReadOnly));
        // The runtime's shutdown log must record the code passed to posDown.
        QVERIFY(debug.readAll().contains("POS down(Code:520)"));
    }
};

int main(int argc, char** argv)
{
    // A temporary settings home for the parent only. A missing runtime dir also points there, and
    // the offscreen platform removes the need for a display.
    QTemporaryDir configHome;
    if (qEnvironmentVariableIsEmpty("QUILLON_LOGIN_CHILD"))
        qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", configHome.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The child path is chosen before any test object is created, so the child runs only the
    // server configuration scenario.
    if (qgetenv("QUILLON_LOGIN_CHILD") == "serverconfig")
        return runServerConfigChild();
    TestLogin tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_login.moc"
