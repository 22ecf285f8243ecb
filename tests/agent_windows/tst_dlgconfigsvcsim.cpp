// The configuration dialog on the real agent task and server link: the
// password change reaches the service simulator with the scrambled values,
// and the caption-report link copies what a stenography program sends.
#include "link/agentlinkops_product.h"
#include "capa.h"
#include "captions/captionreportlink.h"
#include "capclogincrypt.h"
#include "dialogs/cdlglogin.h"
#include "ground/consoleevent.h"
#include "dialogs/dlgconfig.h"
#include "pos.h"
#include "postesting.h"
#include "testkit/scriptedprompter.h"
#include "svcsim.h"
#include "windowtest.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct LinkOpsWithoutSound : ProductAgentLinkOps {
    int soundInit() override { return 0; }
    QString outputDeviceName() override { return QStringLiteral("Test Speaker"); }
    void shutdown(int) override {}
};

bool startRuntime()
{
    // Static so the directory outlives this function and stays in place while the runtime keeps
    // writing debug output into it for the whole test run.
    static QTemporaryDir debugDir;
    qputenv("POS_DEBUG_DIR", debugDir.path().toLocal8Bit());
    conContextReset();
    if (posInit(99) != 0)
        return false;
    // Waits up to 500 × 10 ms, about 5 seconds, for the runtime's log task to report an id; a
    // timeout here does not fail by itself, the later checks do.
    for (int i = 0; i < 500 && g_posLogTaskId.load() == 0; ++i)
        QTest::qWait(10);
    posGatesOpenAll();
    // A steno port of 0 is set before the task is created, so the test never assumes a fixed port
    // and always reads the one in use from capcStenoListenPort.
    capcSetStenoPort(0);
    if (capcCreateTask() == 0)
        return false;
    // Same 5-second poll, now for the agent task's steno listener; the result of the function is
    // whether that listener came up.
    for (int i = 0; i < 500 && capcStenoListenPort() <= 0; ++i)
        QTest::qWait(10);
    return capcStenoListenPort() > 0;
}

// A credential field of a decoded frame: its length, or up to the NUL when
// the length is 0.
std::string field(const char* text, int length)
{
    // A positive length takes exactly that many bytes, so scrambled text that holds a zero byte is
    // not cut short there.
    return length > 0 ? std::string(text, size_t(length)) : std::string(text);
}

std::string unscramble(const std::string& text, uint8_t key)
{
    char out[128];
    // The returned count, not a terminator, bounds the result, since unscrambled text is built
    // from the buffer by length.
    const int n = capcLoginUnscramble(text.data(), int(text.size()), key, out, int(sizeof out));
    return std::string(out, size_t(n));
}

}  // namespace

class TestDlgConfigSvcSim : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        windowtest::clearStore();
        QVERIFY(startRuntime());
    }

    void changePasswordSendsTheScrambledValues()
    {
        SvcSimConfig config;
        config.expectUserId = "agent42";
        config.expectPassword = "oldpass1";
        std::unique_ptr<SvcSim> sim;
        int systemType = 0;
        // Up to 50 random system types are tried, each giving a different derived port, until a
        // simulator manages to start; this avoids ports already taken. For example system type 200
        // gives 33210 + 5 × 200 = 34210, going by the serverPort cases in the login tests.
        for (int attempt = 0; attempt < 50 && !sim; ++attempt) {
            systemType = 200 + int(QRandomGenerator::global()->bounded(6000));
            config.port = CDlgLogin::serverPort(systemType);
            auto candidate = std::make_unique<SvcSim>(config);
            if (candidate->start() > 0)
                sim = std::move(candidate);
        }
        QVERIFY(sim);

        windowtest::resetContext();
        ConsoleContext& c = conContext();
        c.systemType = systemType;
        std::strcpy(c.serverHost, "127.0.0.1");
        LinkOpsWithoutSound ops;
        setAgentLinkOps(&ops);
        ScriptedPrompter prompts;
        CDlgLogin login;
        login.show();
        login.controlAs<QLineEdit>(CDlgLogin::IDC_LOGIN_ID)->setText("agent42");
        login.controlAs<QLineEdit>(CDlgLogin::IDC_PASSWORD)->setText("oldpass1");
        // Control 1 is the LOGIN button; the simulator is told to expect exactly these
        // credentials.
        login.controlAs<QPushButton>(1)->click();
        QVERIFY(sim->waitForClient(10000));
        // The console re-sends LOGIN when the link opens; here the link is
        // up once the simulator has a client, and the first LOGIN may have
        // been sent before it: send it again from the stored credentials.
        QTRY_VERIFY_WITH_TIMEOUT(capcTxLogin(&g_capcInfo.link, c.userId, c.userIdLen,
                                             c.password, c.passwordLen, c.phoneNumber, 2, 8,
                                             4, 0) == 0,
                                 10000);
        QVERIFY(sim->waitForCount(CAPC_ID_LOGIN, 1, 10000));
        c.loginState = 2;
        // Copied before the change so the later comparison can show the stored password was left
        // alone.
        const std::string passwordBefore = c.password;

        DlgConfig d(nullptr, nullptr);
        d.OnInitDialog();
        d.show();
        d.controlAs<QLineEdit>(DlgConfig::IDC_CURRENT_PASSWORD)->setText("oldpass1");
        d.controlAs<QLineEdit>(DlgConfig::IDC_NEW_PASSWORD)->setText("newpass22");
        d.controlAs<QLineEdit>(DlgConfig::IDC_CONFIRM_PASSWORD)->setText("newpass22");
        d.controlAs<QPushButton>(DlgConfig::IDC_CHANGE_PASSWORD)->click();
        // No prompt means the dialog accepted the three password fields without showing a message.
        QVERIFY(prompts.entries().empty());
        QVERIFY(sim->waitForCount(CAPX_CHANGE_PASSWD, 1, 10000));

        SvcSimFrame change;
        // The last CHANGE_PASSWD frame is kept if several arrived.
        for (const SvcSimFrame& f : sim->frames())
            if (f.id == CAPX_CHANGE_PASSWD)
                change = f;
        const CapxChangePasswd& m = change.msg.changePasswd;
        const std::string userId = field(m.userId, m.userIdLen);
        const std::string passwd = field(m.passwd, m.passwdLen);
        // The frame must carry the same scrambled bytes the dialog stored in the context, and the
        // next checks show they unscramble with the matching keys and are not the plain text.
        QCOMPARE(userId, std::string(c.userId, size_t(c.userIdLen.load())));
        QCOMPARE(passwd, std::string(c.newPassword, size_t(c.newPasswordLen.load())));
        QCOMPARE(unscramble(userId, CAPC_LOGIN_KEY_USER_ID), std::string("agent42"));
        QCOMPARE(unscramble(passwd, CAPC_LOGIN_KEY_PASSWORD), std::string("newpass22"));
        QVERIFY(passwd != "newpass22");
        // Until CHANGE_PASSWD_ACK the password in use stays the old one.
        QCOMPARE(std::string(c.password), passwordBefore);

        // Ops are reset before the local ops object goes out of scope, so the agent link never
        // points to a destroyed object.
        d.reject();
        setAgentLinkOps(nullptr);
        sim->stop();
    }

    void stenographyBytesReachTheReportEndpoint()
    {
        QTcpServer endpoint;
        // Port 0 lets the system pick a free local port, read back through serverPort.
        QVERIFY(endpoint.listen(QHostAddress::LocalHost, 0));
        CaptionReportLink link;
        link.setPort(endpoint.serverPort());
        setCaptionReportTarget(&link);
        ConsoleWindowHooks hooks{};
        hooks.reportCaptionBytes = captionReportHook;
        conSetWindowHooks(&hooks);
        windowtest::resetContext();
        ConsoleContext& c = conContext();
        c.captionerType = 5;   // Bridge: the report gets the bytes before conversion
        std::strcpy(c.serverHost, "127.0.0.1");
        QObject window;
        conPublish(&window, uintptr_t(&window));

        DlgConfig d(nullptr, &link);
        d.OnInitDialog();
        d.show();
        // Checking the report box makes the link connect to the endpoint; the test then waits both
        // for the accepted socket and for the link to report itself up.
        d.controlAs<QCheckBox>(DlgConfig::IDC_REPORT_CAPTION)->click();
        QVERIFY(endpoint.waitForNewConnection(5000));
        QTcpSocket* peer = endpoint.nextPendingConnection();
        QTRY_VERIFY_WITH_TIMEOUT(link.isUp(), 5000);

        // A stenography program on the agent task's listener.
        const int steno = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(steno >= 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(uint16_t(capcStenoListenPort()));
        // The listener port was found by startRuntime, so this connects straight to the agent
        // task's steno socket.
        QCOMPARE(::connect(steno, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // The literal is split so that "\x02" and "\x03" end before the following letters; written
        // together, "\x02D" and "\x03c" would each read as one hexadecimal escape.
        const QByteArray raw("ab\x02" "D\x03" "c hello", 11);
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE and killing the test process; the
        // whole buffer must go out in one send.
        QCOMPARE(::send(steno, raw.constData(), size_t(raw.size()), MSG_NOSIGNAL),
                 ssize_t(raw.size()));
        QByteArray got;
        // QTRY re-evaluates the expression on each poll, so += gathers bytes that may arrive over
        // several reads until at least the sent count is in.
        QTRY_VERIFY_WITH_TIMEOUT((got += peer->readAll()).size() >= raw.size(), 10000);
        // With the bridge captioner type the report receives the steno bytes unchanged, control
        // bytes included.
        QCOMPARE(got, raw);
        ::close(steno);

        // Teardown runs roughly in reverse of setup, so the hooks and the report target are
        // cleared only after the dialog and link are closed.
        d.reject();
        link.close();
        conUnpublish();
        conSetWindowHooks(nullptr);
        setCaptionReportTarget(nullptr);
    }
};

QUILLON_WINDOW_TEST_MAIN(TestDlgConfigSvcSim)
#include "tst_dlgconfigsvcsim.moc"
