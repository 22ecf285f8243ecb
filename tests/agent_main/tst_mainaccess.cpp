// The main window for an agent at the keyboard or with a screen reader: the
// status fields speak their shown text (and the words where only a colour
// tells the state) and announce changes, every control that takes input has
// a name, the buttons have Alt shortcuts that screen readers see as key
// bindings, the focus after login rests where no action is, Enter answers a
// ringing call, and the window keeps its width and fits its screen.
#include "callstest.h"

#include "dialogs/cdlgnoticebox.h"
#include "dialogs/cdlgserverconfig.h"
#include "controls/ccolorlistbox.h"
#include "dialogs/cfontconfig.h"
#include "dialogs/dlgconfig.h"

#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QListWidget>
#include <QScreen>
#include <QSlider>

using calltest::CallFixture;
using maintest::MainFixture;

namespace {

QString accName(QWidget* w)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// What a screen reader calls a control: its name, or for a combo box (whose
// name is its value) the label it is labelled by.
QString calledBy(QWidget* w)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (!iface)
        return QString();
    if (iface->role() == QAccessible::ComboBox) {
        const auto labels = iface->relations(QAccessible::Label);
        return labels.isEmpty() ? QString() : labels.first().first->text(QAccessible::Name);
    }
    return iface->text(QAccessible::Name);
}

QString accDescription(QWidget* w)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Description) : QString();
}

// Controls a person operates, by their accessible role.
bool takesInput(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::List:
    case QAccessible::Slider:
        return true;
    default:
        return false;
    }
}

// Every control of window that a person can see and operate, without a
// name; "window: role #id" each.
QStringList unnamedControls(QWidget* window)
{
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->window() != window)
            continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        if (!iface || !takesInput(iface->role()))
            continue;
        // The viewport and scroll bars of a list or text box are its parts.
        if (qobject_cast<QAbstractScrollArea*>(w->parentWidget()))
            continue;
        if (calledBy(w).trimmed().isEmpty())
            out << QStringLiteral("%1: role %2 %3 %4")
                       .arg(window->windowTitle())
                       .arg(int(iface->role()), 0, 16)
                       .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName());
    }
    return out;
}

}  // namespace

class TestMainAccess : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        windowtest::clearStore();
        // JOIN without a stenography program.
        windowtest::writeRaw(settings::kSettings, settings::kUseStenoSW, 0);
        CDarIduruDlg::setWaitScale(0.01);
    }

    // The status fields as a screen reader reads them: their shown text (the
    // words of the colour where the text says nothing) and a description of
    // what they are, the same in the tooltip, following every change.
    void statusFieldsSpeakTheirState()
    {
        SvcSimConfig config = calltest::callConfig();
        calltest::addJoinAck(config);
        CallFixture f;
        QVERIFY(f.start(config));
        CDarIduruDlg& w = *f.window;
        QVERIFY(f.settle());
        QWidget* link = w.control(CDarIduruDlg::IDC_LINK_STATUS);
        QWidget* service = w.control(CDarIduruDlg::IDC_SERVICE);
        QWidget* steno = w.control(CDarIduruDlg::IDC_STENO_STATE);

        const struct {
            QWidget* field;
            QString name, description;
        } rows[] = {
            {link, QStringLiteral("Up"), QStringLiteral("Link status")},
            {service, QStringLiteral("Click 'JOIN'"), QStringLiteral("Service")},
            {steno, QStringLiteral("EclipseCAT, not connected"), QStringLiteral("Stenography program")},
            {w.control(CDarIduruDlg::IDC_LIGHT1), QStringLiteral("1, off"),
             QStringLiteral("Caption stage 1")},
        };
        for (const auto& r : rows) {
            QCOMPARE(accName(r.field), r.name);
            QCOMPARE(accDescription(r.field), r.description);
            QCOMPARE(r.field->toolTip(), r.description + QStringLiteral(": ") + r.name);
        }

        // Joining: the service field follows its text and its colour.
        w.controlAs<QPushButton>(CDarIduruDlg::IDC_JOIN)->click();
        QVERIFY(MainFixture::waitFor([&] { return accName(service) == QStringLiteral("CA: 1"); }));
        QCOMPARE(service->toolTip(), QStringLiteral("Service: CA: 1"));

        // A stenography program connects: the field says so in words.
        calltest::StenoClient program;
        QVERIFY(program.connect());
        QVERIFY(MainFixture::waitFor(
            [&] { return accName(steno) == QStringLiteral("EclipseCAT, connected"); }));
        QCOMPARE(steno->toolTip(), QStringLiteral("Stenography program: EclipseCAT, connected"));
        QCOMPARE(accName(w.control(CDarIduruDlg::IDC_INDICATOR)), QStringLiteral("X, no call"));

        // The link keeps its words through a keep-alive failure and back.
        f.sim->setKeepAlive(0, 1, 4, 0);
        QVERIFY(MainFixture::waitFor([&] { return accName(link) == QStringLiteral("KA FAIL"); }, 4000));
        QCOMPARE(link->toolTip(), QStringLiteral("Link status: KA FAIL"));
    }

    // Every list, text box, combo box, button, check box and slider of every
    // window has a name that says what it is.
    void everyControlHasAName()
    {
        MainFixture f;
        QVERIFY(f.start(calltest::callConfig()));
        CDarIduruDlg& w = *f.window;
        QStringList missing = unnamedControls(&w);
        w.noticeBox()->ShowBox();
        missing += unnamedControls(w.noticeBox());
        w.captionScreen()->ClearAndShow();
        missing += unnamedControls(w.captionScreen());
        DlgConfig* config = w.configDialog();
        config->show();
        missing += unnamedControls(config);
        config->hide();
        CFontConfig font(w.captionScreen(), &w);
        font.show();
        missing += unnamedControls(&font);
        CDlgServerConfig server(ServerNames{}, &w);
        server.show();
        missing += unnamedControls(&server);
        CDlgLogin login(&w);
        login.show();
        missing += unnamedControls(&login);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral("\n"))));

        // The ones a person asks for by name.
        QCOMPARE(accName(w.noticeBox()->list()), QStringLiteral("Notices"));
        QCOMPARE(accName(w.captionScreen()->edit()), QStringLiteral("Caption screen text"));
        QCOMPARE(calledBy(config->control(DlgConfig::IDC_STENO_LIST)),
                 QStringLiteral("Stenography Software"));
        QCOMPARE(accName(config->control(DlgConfig::IDC_MAC_ANSWER)),
                 QStringLiteral("Shortcut word of the Answer button"));
        QCOMPARE(accName(w.control(CDarIduruDlg::IDC_TYPING)), QStringLiteral("Caption text"));
    }

    // Each shown button has an Alt+letter shortcut of its own, read by
    // screen readers as its key binding; Alt+J joins, and Alt+N in the
    // typing box reports noise without typing anything.
    void buttonsHaveAltShortcuts()
    {
        SvcSimConfig config = calltest::callConfig();
        calltest::addJoinAck(config);
        CallFixture f;
        QVERIFY(f.start(config));
        CDarIduruDlg& w = *f.window;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));

        QSet<QString> seen;
        for (QPushButton* b : w.findChildren<QPushButton*>()) {
            if (!b->isVisibleTo(&w) || b->isHidden())
                continue;
            const QKeySequence key = b->shortcut();
            QVERIFY2(!key.isEmpty(), qPrintable(b->text()));
            QCOMPARE(key.count(), 1);
            QCOMPARE(key[0].keyboardModifiers(), Qt::AltModifier);
            QVERIFY2(key[0].key() >= Qt::Key_A && key[0].key() <= Qt::Key_Z, qPrintable(b->text()));
            QVERIFY2(!seen.contains(key.toString()), qPrintable(key.toString()));
            seen.insert(key.toString());
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(b);
            QVERIFY(iface && iface->actionInterface());
            const QStringList bindings = iface->actionInterface()->keyBindingsForAction(
                QAccessibleActionInterface::pressAction());
            QVERIFY2(bindings.contains(key.toString()), qPrintable(bindings.join(u'|')));
            QVERIFY2(b->toolTip().contains(key.toString(QKeySequence::NativeText)),
                     qPrintable(b->toolTip()));
        }
        QVERIFY(seen.size() >= 10);

        QTest::keyClick(&w, Qt::Key_J, Qt::AltModifier);
        QVERIFY(f.waitCount(CAPX_CA_SVC_STATE, 1));
        QVERIFY(MainFixture::waitFor([] { return conContext().joined.load() == 1; }));

        // A disabled button's shortcut does nothing.
        QVERIFY(!w.control(CDarIduruDlg::IDC_NOISE)->isEnabled());
        QTest::keyClick(&w, Qt::Key_N, Qt::AltModifier);
        QVERIFY(f.settle());
        QCOMPARE(f.sim->count(CAPX_CONTROL), 0);

        QVERIFY(f.captioningCall());
        auto* typing = w.controlAs<QPlainTextEdit>(CDarIduruDlg::IDC_TYPING);
        QTRY_VERIFY(typing->hasFocus());
        QTest::keyClicks(typing, QStringLiteral("hello"));
        QTest::keyClick(typing, Qt::Key_N, Qt::AltModifier);
        QVERIFY(f.waitCount(CAPX_CONTROL, 1));
        QCOMPARE(f.framesOf(CAPX_CONTROL).back().msg.control.control, 12);
        QCOMPARE(f.typed(), QStringLiteral("hello"));
    }

    // After login the keyboard rests where no action is: Space and Enter
    // there do nothing, and Tab goes to JOIN.
    void focusAfterLoginRestsOnNoAction()
    {
        CallFixture f;
        QVERIFY(f.start(calltest::callConfig()));
        CDarIduruDlg& w = *f.window;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(f.settle());
        QWidget* focus = QApplication::focusWidget();
        QVERIFY2(!qobject_cast<QAbstractButton*>(focus),
                 qPrintable(focus ? focus->objectName() : QStringLiteral("none")));
        QVERIFY(focus);
        QTest::keyClick(focus, Qt::Key_Space);
        QTest::keyClick(focus, Qt::Key_Return);
        QVERIFY(f.settle());
        QVERIFY(w.isVisible());
        QCOMPARE(f.prompts.texts().size(), 0);
        QTest::keyClick(focus, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), w.control(CDarIduruDlg::IDC_JOIN));
    }

    // Enter answers a ringing call when nothing is typed; the space bar on
    // the focused Answer button still does. Outside ringing Enter is Tx Data.
    void enterAnswersWhileRinging()
    {
        CallFixture f;
        QVERIFY(f.start(calltest::callConfig()));
        CDarIduruDlg& w = *f.window;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));

        QTest::keyClick(&w, Qt::Key_Return);
        QVERIFY(f.settle());
        QCOMPARE(f.sim->count(CAPX_ASSIGN_REQ), 0);

        QVERIFY(f.offer());
        QVERIFY(MainFixture::waitFor(
            [&] { return QApplication::focusWidget() == w.control(CDarIduruDlg::IDC_ANSWER); }, 1500));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(f.waitCount(CAPX_ASSIGN_REQ, 1));
        QCOMPARE(conContext().callState.load(), STATE_ANSWERING);

        // The next offer, answered with the space bar.
        QVERIFY(f.send("RELEASE cause=16"));
        QVERIFY(MainFixture::waitFor([] { return conContext().offerActive.load() == 0; }));
        QVERIFY(f.offer());
        QVERIFY(MainFixture::waitFor(
            [&] { return QApplication::focusWidget() == w.control(CDarIduruDlg::IDC_ANSWER); }, 1500));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(f.waitCount(CAPX_ASSIGN_REQ, 2));
    }

    // The window keeps one width whatever it shows, and fits the screen it
    // is on: on a screen narrower than one row it wraps into two.
    void widthSteadyAndFitsTheScreen()
    {
        SvcSimConfig config = calltest::callConfig();
        calltest::addJoinAck(config);
        CallFixture f;
        QVERIFY(f.start(config));
        CDarIduruDlg& w = *f.window;
        QVERIFY(f.settle());
        const int width = w.frameGeometry().width();
        QStringList changes;
        auto check = [&](const char* state) {
            QCoreApplication::processEvents();
            if (w.frameGeometry().width() != width)
                changes << QStringLiteral("%1: %2 (not %3)")
                               .arg(QLatin1String(state))
                               .arg(w.frameGeometry().width())
                               .arg(width);
        };
        w.controlAs<QPushButton>(CDarIduruDlg::IDC_JOIN)->click();
        QVERIFY(MainFixture::waitFor([] { return conContext().joined.load() == 1; }));
        QVERIFY(f.settle());
        check("joined");
        calltest::StenoClient program;
        QVERIFY(program.connect());
        QVERIFY(MainFixture::waitFor([] { return conContext().inputMode.load() == 1; }));
        check("stenography");
        QVERIFY(f.offer());
        check("ringing");
        QVERIFY(f.answer() && f.assign(1) && f.control(1));
        check("captioning");
        // Each captioner name, as the configuration brings it.
        for (int type = 0; type < 6; ++type) {
            settings::writeInt(settings::kSettings, settings::kCaptionerType, type);
            QTimer::singleShot(50, [] {
                if (QWidget* d = QApplication::activeModalWidget())
                    d->close();
            });
            w.controlAs<QPushButton>(CDarIduruDlg::IDC_CONFIG)->click();
            QCOMPARE(f.text(CDarIduruDlg::IDC_STENO_STATE), settings::captionerShortName(type));
            check("captioner name");
        }
        program.close();
        QVERIFY(MainFixture::waitFor([] { return conContext().inputMode.load() == 0; }));
        check("hand typing again");
        QVERIFY2(changes.isEmpty(), qPrintable(changes.join(u'\n')));

        const QRect screen = w.screen()->availableGeometry();
        QVERIFY2(w.frameGeometry().width() <= screen.width(),
                 qPrintable(QStringLiteral("%1 > %2").arg(w.frameGeometry().width()).arg(screen.width())));
    }
};

QUILLON_MAIN_WINDOW_TEST_MAIN(TestMainAccess)
#include "tst_mainaccess.moc"
