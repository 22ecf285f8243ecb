/*
 * Sets up the application and runs start-up in order: install the product link and sound
 * operations, check the two local ports, settle how captions are entered, then run the main window
 * modally and flush the settings. A taken console port stops the start with exit code 1. A taken
 * stenography port only switches stenography off for this run.
 */
#include "mainwindow/cdariduruapp.h"

#include "link/agentlinkops_product.h"
#include "mainwindow/cdariduruDlg.h"
#include "ground/earlylog.h"
#include "ground/portcheck.h"
#include "ground/prompter.h"
#include "settings/settingsstore.h"
#include "sound/soundplayer.h"

#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

CDarIduruApp::CDarIduruApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("QuillonAgent"));
    setOrganizationName(QStringLiteral("Quillon"));
    setApplicationVersion(QStringLiteral(QUILLON_VERSION_STRING));
    setDesktopFileName(QStringLiteral("quillon-agent"));
}

bool CDarIduruApp::CheckPorts()
{
    const QByteArray consoleAddress = consoleBindAddress();
    // A non-zero result is the bind error for the console port on the configured address.
    const int consoleError = portBindError(consoleAddress.constData(), kConsolePort);
    if (consoleError != 0) {
        const QString text = consolePortTakenText(kConsolePort, consoleError);
        earlyLog("POS# " + text.toUtf8().replace('\n', ' '));
        prompter().inform(nullptr, text);
        return false;
    }
    // The stenography port is checked on the loopback address only.
    const int stenoError = portBindError("127.0.0.1", kStenoPort);
    if (stenoError != 0) {
        const QString text = stenoPortTakenText(kStenoPort, stenoError);
        earlyLog("CAPT] " + text.toUtf8().replace('\n', ' '));
        prompter().inform(nullptr, text);
        // Start-up goes on with typed captions, and the stored UseStenoSW is left alone.
        CDarIduruDlg::setUseStenoForRun(0);
    }
    return true;
}

void CDarIduruApp::ChooseCaptionInput()
{
    using namespace settings;
    // The question is asked only while the store has no UseStenoSW key.
    if (!hasKey(kSettings, kUseStenoSW)) {
        QMessageBox box(QMessageBox::Question, promptTitle(),
                        QStringLiteral("How do you caption?\n\n"
                                       "Typing: you type the captions in the window.\n"
                                       "Stenography program: a stenography (CAT) program on this "
                                       "computer sends them (it connects to port 3321).\n\n"
                                       "To switch later, press F3 in the login dialog."));
        box.setTextFormat(Qt::PlainText);
        QPushButton* typing = box.addButton(QStringLiteral("&Typing"), QMessageBox::AcceptRole);
        QPushButton* steno = box.addButton(QStringLiteral("&Stenography program"), QMessageBox::AcceptRole);
        box.setDefaultButton(typing);
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
        box.exec();
        // Closed without a choice: the stored default stays, and the question
        // comes again at the next start.
        if (box.clickedButton() == typing || box.clickedButton() == steno) {
            const int chosen = box.clickedButton() == steno ? 1 : 0;
            writeInt(kSettings, kUseStenoSW, chosen);
            // A store that cannot be written (see --config): the choice
            // still holds for this run.
            if (!hasKey(kSettings, kUseStenoSW) && CDarIduruDlg::useStenoForRun() < 0)
                CDarIduruDlg::setUseStenoForRun(chosen);
        }
    }
    const int forRun = CDarIduruDlg::useStenoForRun();
    // The run override wins when it is set (0 or more). Otherwise the stored value is used, or its
    // default when the key is absent.
    const bool steno = forRun >= 0 ? forRun != 0 : readInt(kSettings, kUseStenoSW, kDefUseStenoSW) != 0;
    std::printf("QuillonAgent: captions %s (UseStenoSW=%d); to switch, press F3 in the login dialog "
                "(or double-click its bottom-right corner)\n",
                steno ? "come from a stenography program on port 3321" : "are typed in the window",
                steno ? 1 : 0);
    std::fflush(stdout);
}

int CDarIduruApp::StartApplication()
{
    installProductAgentLinkOps();
    installProductSoundPlayer();
    if (!CheckPorts())
        return 1;
    ChooseCaptionInput();
    CDarIduruDlg window;
    const int result = window.DoModal();
    // Settings are flushed after the window has closed, whatever its result.
    settings::flush();
    std::fflush(nullptr);
    // Only an accepted dialog gives exit code 0. A rejected dialog or a failed initialisation
    // gives 1.
    return result == QDialog::Accepted ? 0 : 1;
}
